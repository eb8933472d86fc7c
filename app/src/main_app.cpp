/*
 * Builds the main window and provides its basic services: start-up, the coloured log, access to
 * the settings, and closing. The constructor creates the widgets, fills in defaults, lays the
 * saved settings over them and schedules an editor search when no editor path is known. The five
 * settings have no copy in the object: their getters and setters work directly on the widgets, so
 * they need setup_ui() to have run. A run's worker reaches the window through link_, whose posted
 * work run_posted() applies, and shares the is_running flag. Closing or destroying the window
 * clears that flag.
 */
#include "main_app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QDateTime>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app_settings.hpp"
#include "config_paths.hpp"
#include "start_options.hpp"
#include "timeout_dialog.hpp"

namespace tavrel {
namespace {

std::filesystem::path chosen_config_dir(const MainAppOptions& options) {
    return options.config_dir.empty() ? CONFIG_DIR : options.config_dir;
}

QTextCharFormat format_for(const QString& tag, const QFont& view_font) {
    QTextCharFormat format;
    format.setFont(view_font);
    static const QHash<QString, QString> colours = {
        {QStringLiteral("info"), QStringLiteral("#0288d1")},
        {QStringLiteral("success"), QStringLiteral("#388e3c")},
        {QStringLiteral("error"), QStringLiteral("#d32f2f")},
        {QStringLiteral("warning"), QStringLiteral("#f57c00")},
        {QStringLiteral("debug"), QStringLiteral("#7b1fa2")},
        {QStringLiteral("title"), QStringLiteral("#000000")},
    };
    // A tag that is not in the table sets no foreground, so its line keeps the view's default text
    // colour: "error" gives #d32f2f, while a tag such as "note" stays uncoloured.
    if (auto it = colours.find(tag); it != colours.end()) {
        format.setForeground(QColor(*it));
    }
    if (tag == QLatin1String("title")) {
        QFont title_font(QStringLiteral("Consolas"), 10);
        title_font.setStyleHint(QFont::Monospace);
#ifdef _WIN32
        title_font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Segoe UI Emoji")});
#endif
        title_font.setBold(true);
        format.setFont(title_font);
    }
    return format;
}

}  // namespace

QString MainApp::default_drafts_root() {
    return tavrel::default_drafts_root();
}

QString MainApp::default_export_folder() {
    return tavrel::default_export_folder();
}

// Members are initialised in the order the class declares them. timeout_config comes before
// config_dir_, so it works out the folder from options again instead of reading a member not yet
// built. The default clock is wrapped in a shared_ptr that aliases an empty one: it points at
// real_clock()'s object without owning it and never deletes it.
MainApp::MainApp(MainAppOptions options, QWidget* parent)
    : QMainWindow(parent),
      timeout_config(chosen_config_dir(options) / "timeout_config.json"),
      config_dir_(chosen_config_dir(options)),
      prompts_(options.prompts),
      platform_(options.platform ? options.platform : kestrum::automation::native_platform()),
      path_exists_(options.path_exists ? options.path_exists : PathExists(path_exists_on_disk)),
      editor_simulator_(options.editor_simulator),
      automation_(options.automation ? options.automation
                                     : kestrum::automation::native_ui_automation()),
      clock_(options.clock ? options.clock
                           : std::shared_ptr<kestrum::Clock>(std::shared_ptr<kestrum::Clock>{},
                                                             &kestrum::real_clock())) {
    if (!prompts_) prompts_ = std::make_shared<QtUiPrompts>(this);

    setWindowTitle(window_title());
    resize(950, 850);

    // The order matters: setup_ui() creates the entries and the log view that the next calls write
    // to, and set_defaults() must precede load_config(), which replaces only the values present in
    // the file and would otherwise be overwritten.
    setup_ui();
    set_defaults();
    show_config_info();
    load_config();
    load_run_settings();
    if (!timeout_config.load_problem().empty())
        log(QStringLiteral("加载超时设置失败：%1，使用默认值")
                .arg(QString::fromStdString(timeout_config.load_problem())),
            QStringLiteral("warning"));

    auto_search_timer = new QTimer(this);
    auto_search_timer->setSingleShot(true);
    auto_search_timer->setInterval(500);
    connect(auto_search_timer, &QTimer::timeout, this, &MainApp::auto_search_jianying);
    // Decided after load_config(), so a saved path prevents the search. The timer fires once, 500
    // ms later at the earliest, when the event loop is running.
    if (jianying_path().trimmed().isEmpty()) auto_search_timer->start();
}

MainApp::~MainApp() {
    // A worker still running keeps going without the window; what it posts
    // from now on is dropped.
    is_running = false;
    link_->detach();
}

void MainApp::show_start_problem(const QString& problem) {
    // A box runs an event loop of its own: the search must not start behind it.
    const bool search_pending = auto_search_timer->isActive();
    auto_search_timer->stop();
    // Unattended, the prompt itself goes to the log.
    if (!unattended) log(problem, QStringLiteral("error"));
    prompts_->error(QStringLiteral("错误"), problem);
    // The path is tested again because it may have been filled in while the box was open.
    // Restarting gives the search its full 500 ms delay once more.
    if (search_pending && jianying_path().trimmed().isEmpty()) auto_search_timer->start();
}

void MainApp::run_posted() {
    link_->run_posted();
}

void MainApp::set_defaults() {
    set_jianying_path(QString());
    set_drafts_root(default_drafts_root());
    set_export_folder(default_export_folder());
    set_resolution_var(DEFAULT_RESOLUTION);
    set_framerate_var(DEFAULT_FRAMERATE);
    is_running = false;
}


void MainApp::log(const QString& msg, const QString& tag) {
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral(" | ") + msg + QLatin1Char('\n');
    // A cursor of its own on the document leaves the user's selection and caret in the view alone.
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line, format_for(tag, log_text->font()));
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
    // Paints at once instead of waiting for the event loop, so the line shows even while the
    // window's thread is busy in a long call.
    log_text->viewport()->repaint();
    run_log_.write(msg, tag);
}

void MainApp::update_status(const QString& msg) {
    status_label->setText(msg);
    status_label->repaint();
}

QString MainApp::safe_filename(const QString& raw_name) {
    return tavrel::safe_filename(raw_name);
}

void MainApp::closeEvent(QCloseEvent* event) {
    on_closing();
    event->accept();
}

void MainApp::on_closing() {
    // exchange() clears the flag and returns its old value in one step, so the notice appears only
    // if a run was active, and a second close request does not show it again.
    if (is_running.exchange(false)) {
        prompts_->info(QStringLiteral("提示"),
                       QStringLiteral("正在终止导出任务，请等待片刻关闭窗口"));
    }
}

bool MainApp::eventFilter(QObject* watched, QEvent* event) {
    // The tree test covers events that arrive before the list exists. The event's position is
    // relative to the viewport, as toggle_check() expects, and the release still goes on to the
    // base class.
    if (tree && watched == tree->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) toggle_check(mouse->position().toPoint());
    }
    return QMainWindow::eventFilter(watched, event);
}

QString MainApp::jianying_path() const {
    return jianying_entry->text();
}
void MainApp::set_jianying_path(const QString& value) {
    jianying_entry->setText(value);
}
QString MainApp::drafts_root() const {
    return drafts_entry->text();
}
void MainApp::set_drafts_root(const QString& value) {
    drafts_entry->setText(value);
}
QString MainApp::export_folder() const {
    return export_entry->text();
}
void MainApp::set_export_folder(const QString& value) {
    export_entry->setText(value);
}
QString MainApp::resolution_var() const {
    return resolution_combo->currentText();
}
void MainApp::set_resolution_var(const QString& value) {
    resolution_combo->setCurrentText(value);
}
QString MainApp::framerate_var() const {
    return framerate_combo->currentText();
}
void MainApp::set_framerate_var(const QString& value) {
    framerate_combo->setCurrentText(value);
}

}  // namespace tavrel
