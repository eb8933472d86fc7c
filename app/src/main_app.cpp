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

QPushButton* make_button(const QString& text, QWidget* parent) {
    return new QPushButton(text, parent);
}

QLabel* make_grey_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: gray;"));
    return label;
}

// A read-only choice box that can still show a stored value that is not one
// of its choices.
QComboBox* make_choice_box(const QStringList& choices, int width_chars, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->lineEdit()->setReadOnly(true);
    combo->addItems(choices);
    combo->setMinimumContentsLength(width_chars);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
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
    if (auto it = colours.find(tag); it != colours.end()) {
        format.setForeground(QColor(*it));
    }
    if (tag == QLatin1String("title")) {
        QFont title_font(QStringLiteral("Consolas"), 10);
        title_font.setStyleHint(QFont::Monospace);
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

    setup_ui();
    set_defaults();
    show_config_info();
    load_config();
    load_run_settings();

    auto_search_timer = new QTimer(this);
    auto_search_timer->setSingleShot(true);
    auto_search_timer->setInterval(500);
    connect(auto_search_timer, &QTimer::timeout, this, &MainApp::auto_search_jianying);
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

void MainApp::setup_ui() {
    auto* frame = new QWidget(this);
    setCentralWidget(frame);
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(0);

    // 1. Configuration row.
    auto* config_row = new QHBoxLayout;
    config_row->setSpacing(2);
    config_label = make_grey_label(
        QStringLiteral("💾 配置文件: %1").arg(QDir::toNativeSeparators(from_path(config_dir_))),
        frame);
    reset_config_btn = make_button(QStringLiteral("恢复默认"), frame);
    save_config_btn = make_button(QStringLiteral("保存配置"), frame);
    config_row->addWidget(config_label);
    config_row->addStretch(1);
    config_row->addWidget(reset_config_btn);
    config_row->addWidget(save_config_btn);
    rows->addLayout(config_row);
    rows->addSpacing(5 + 3);

    // 2-4. Path rows.
    auto path_row = [&](const QString& label_text, QLineEdit*& entry) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new QLabel(label_text, frame));
        row->addSpacing(5);
        entry = new QLineEdit(frame);
        entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 30);
        row->addWidget(entry, 1);
        row->addSpacing(5);
        return row;
    };

    auto* editor_row = path_row(QStringLiteral("剪映路径:"), jianying_entry);
    auto_search_btn = make_button(QStringLiteral("自动搜索"), frame);
    browse_jianying_btn = make_button(QStringLiteral("浏览"), frame);
    editor_row->addWidget(auto_search_btn);
    editor_row->addSpacing(2);
    editor_row->addWidget(browse_jianying_btn);
    rows->addLayout(editor_row);
    rows->addSpacing(3 + 3);

    auto* drafts_row = path_row(QStringLiteral("草稿路径:"), drafts_entry);
    browse_drafts_btn = make_button(QStringLiteral("浏览"), frame);
    drafts_row->addWidget(browse_drafts_btn);
    rows->addLayout(drafts_row);
    rows->addSpacing(3 + 3);

    auto* output_row = path_row(QStringLiteral("导出目录:"), export_entry);
    output_row->addWidget(make_grey_label(QStringLiteral("(默认桌面)"), frame));
    output_row->addSpacing(5);
    browse_export_btn = make_button(QStringLiteral("浏览"), frame);
    output_row->addWidget(browse_export_btn);
    rows->addLayout(output_row);
    rows->addSpacing(3 + 5);

    // 5. Options row.
    auto* options_row = new QHBoxLayout;
    options_row->setSpacing(0);
    options_row->addWidget(new QLabel(QStringLiteral("分辨率:"), frame));
    resolution_combo = make_choice_box(
        {QStringLiteral("1920x1080"), QStringLiteral("1280x720"), QStringLiteral("3840x2160")}, 12,
        frame);
    options_row->addWidget(resolution_combo);
    options_row->addSpacing(15);
    options_row->addWidget(new QLabel(QStringLiteral("帧率:"), frame));
    framerate_combo =
        make_choice_box({QStringLiteral("24"), QStringLiteral("25"), QStringLiteral("30"),
                         QStringLiteral("50"), QStringLiteral("60")},
                        8, frame);
    options_row->addWidget(framerate_combo);
    options_row->addSpacing(15);
    options_row->addWidget(new QLabel(QStringLiteral("⏱️"), frame));
    timeout_btn = make_button(QStringLiteral("超时设置"), frame);
    options_row->addWidget(timeout_btn);
    options_row->addStretch(1);
    rows->addLayout(options_row);
    rows->addSpacing(5 + 8);

    // 6. Action row.
    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(3);
    scan_btn = make_button(QStringLiteral("扫描草稿"), frame);
    export_btn = make_button(QStringLiteral("开始导出"), frame);
    stop_btn = make_button(QStringLiteral("停止任务"), frame);
    check_btn = make_button(QStringLiteral("检测文件"), frame);
    launch_btn = make_button(QStringLiteral("启动剪映"), frame);
    for (auto* b : {scan_btn, export_btn, stop_btn, check_btn, launch_btn}) {
        action_row->addWidget(b);
    }
    action_row->addSpacing(30);
    action_row->addWidget(new QLabel(QStringLiteral("进度:"), frame));
    progress = new QProgressBar(frame);
    progress->setFixedWidth(180);
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->setTextVisible(false);
    action_row->addWidget(progress);
    progress_label = new QLabel(QStringLiteral("0/0"), frame);
    action_row->addWidget(progress_label);
    action_row->addSpacing(15);
    status_label = make_grey_label(QStringLiteral("就绪"), frame);
    action_row->addWidget(status_label);
    action_row->addStretch(1);
    rows->addLayout(action_row);
    rows->addSpacing(8 + 10);

    // 7. List heading.
    rows->addWidget(new QLabel(QStringLiteral("草稿列表（点击方框勾选）"), frame));
    rows->addSpacing(3);

    // Sorting and filtering of the list.
    auto* find_row = new QHBoxLayout;
    find_row->setSpacing(3);
    find_row->addWidget(new QLabel(QStringLiteral("排序:"), frame));
    sort_combo = new QComboBox(frame);
    sort_combo->addItem(QStringLiteral("修改时间（新→旧）"), QStringLiteral("mtime"));
    sort_combo->addItem(QStringLiteral("名称"), QStringLiteral("name"));
    find_row->addWidget(sort_combo);
    find_row->addSpacing(15);
    find_row->addWidget(new QLabel(QStringLiteral("筛选:"), frame));
    filter_entry = new QLineEdit(frame);
    filter_entry->setPlaceholderText(QStringLiteral("草稿名称包含…"));
    filter_entry->setClearButtonEnabled(true);
    find_row->addWidget(filter_entry, 1);
    rows->addLayout(find_row);
    rows->addSpacing(3);

    // 8. Draft list.
    tree = new QTreeWidget(frame);
    tree->setColumnCount(4);
    tree->setHeaderLabels({QStringLiteral("选择"), QStringLiteral("草稿名称"),
                           QStringLiteral("文件状态"), QStringLiteral("队列状态")});
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(Column::status, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(Column::name, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(Column::file_status, QHeaderView::Fixed);
    tree->header()->resizeSection(Column::status, 60);
    tree->header()->resizeSection(Column::file_status, 100);
    tree->header()->setSectionResizeMode(Column::queue_state, QHeaderView::Fixed);
    tree->header()->resizeSection(Column::queue_state, 80);
    tree->headerItem()->setTextAlignment(Column::queue_state, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(Column::status, Qt::AlignCenter);
    tree->headerItem()->setTextAlignment(Column::name, Qt::AlignLeft | Qt::AlignVCenter);
    tree->headerItem()->setTextAlignment(Column::file_status, Qt::AlignCenter);
    tree->setMinimumHeight(tree->fontMetrics().height() * 10);
    tree->viewport()->installEventFilter(this);
    rows->addWidget(tree, 10);

    // 9. List buttons.
    rows->addSpacing(5);
    auto* list_row = new QHBoxLayout;
    list_row->setSpacing(3);
    select_all_btn = make_button(QStringLiteral("全选"), frame);
    deselect_all_btn = make_button(QStringLiteral("取消全选"), frame);
    list_row->addWidget(select_all_btn);
    list_row->addWidget(deselect_all_btn);
    list_row->addSpacing(20);
    auto* keep_home =
        new QLabel(QStringLiteral("⚠️ 导出期间请保持剪映首页打开"), frame);
    keep_home->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    list_row->addWidget(keep_home);
    list_row->addStretch(1);
    retry_btn = make_button(QStringLiteral("重试失败"), frame);
    list_row->addWidget(retry_btn);
    list_row->addSpacing(10);
    skip_existing_box = new QCheckBox(QStringLiteral("跳过已存在的输出"), frame);
    list_row->addWidget(skip_existing_box);
    list_row->addSpacing(10);
    list_row->addWidget(new QLabel(QStringLiteral("完成后:"), frame));
    when_done_combo = new QComboBox(frame);
    const QHash<QString, QString> when_done_names = {
        {QStringLiteral("nothing"), QStringLiteral("无操作")},
        {QStringLiteral("quit"), QStringLiteral("退出程序")},
        {QStringLiteral("notify"), QStringLiteral("桌面通知")},
        {QStringLiteral("shutdown"), QStringLiteral("关机")},
        {QStringLiteral("sleep"), QStringLiteral("睡眠")},
    };
    for (const QString& key : when_done_choices(platform_->can_power_off()))
        when_done_combo->addItem(when_done_names.value(key, key), key);
    list_row->addWidget(when_done_combo);
    rows->addLayout(list_row);
    rows->addSpacing(5 + 10);

    // 10. Log heading and 11. log view.
    rows->addWidget(new QLabel(QStringLiteral("运行日志:"), frame));
    rows->addSpacing(3);
    log_text = new QPlainTextEdit(frame);
    log_text->setReadOnly(true);
    QFont log_font(QStringLiteral("Consolas"), 9);
    log_font.setStyleHint(QFont::Monospace);
    log_text->setFont(log_font);
    log_text->setMinimumHeight(log_text->fontMetrics().lineSpacing() * 8);
    rows->addWidget(log_text, 8);

    export_btn->setEnabled(false);
    stop_btn->setEnabled(false);
    check_btn->setEnabled(false);

    connect(save_config_btn, &QPushButton::clicked, this, &MainApp::save_config);
    connect(reset_config_btn, &QPushButton::clicked, this, &MainApp::reset_config);
    connect(auto_search_btn, &QPushButton::clicked, this, &MainApp::auto_search_jianying);
    connect(browse_jianying_btn, &QPushButton::clicked, this, &MainApp::browse_jianying);
    connect(browse_drafts_btn, &QPushButton::clicked, this, &MainApp::browse_drafts);
    connect(browse_export_btn, &QPushButton::clicked, this, &MainApp::browse_export);
    connect(timeout_btn, &QPushButton::clicked, this, [this] { open_timeout_settings(); });
    connect(scan_btn, &QPushButton::clicked, this, &MainApp::scan_drafts);
    connect(export_btn, &QPushButton::clicked, this, &MainApp::start_export);
    connect(stop_btn, &QPushButton::clicked, this, &MainApp::stop_export);
    connect(check_btn, &QPushButton::clicked, this, &MainApp::check_files);
    connect(launch_btn, &QPushButton::clicked, this, &MainApp::launch_jianying);
    connect(select_all_btn, &QPushButton::clicked, this, &MainApp::select_all);
    connect(deselect_all_btn, &QPushButton::clicked, this, &MainApp::deselect_all);
    connect(retry_btn, &QPushButton::clicked, this, [this] { retry_failed(); });
    connect(skip_existing_box, &QCheckBox::toggled, this, [this] { save_run_settings(); });
    connect(when_done_combo, &QComboBox::currentIndexChanged, this,
            [this] { save_run_settings(); });
    connect(sort_combo, &QComboBox::currentIndexChanged, this, &MainApp::sort_drafts);
    connect(filter_entry, &QLineEdit::textChanged, this, &MainApp::apply_filter);
}

void MainApp::log(const QString& msg, const QString& tag) {
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral(" | ") + msg + QLatin1Char('\n');
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line, format_for(tag, log_text->font()));
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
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
    if (is_running.exchange(false)) {
        prompts_->info(QStringLiteral("提示"),
                       QStringLiteral("正在终止导出任务，请等待片刻关闭窗口"));
    }
}

bool MainApp::eventFilter(QObject* watched, QEvent* event) {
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
