#include "farm_window.hpp"

#include <QCloseEvent>
#include <QHeaderView>
#include <QMetaObject>
#include <QTime>
#include <QVBoxLayout>
#include <chrono>

#include "farm_cli.hpp"
#include "pg.hpp"
#include "start_options.hpp"

namespace tavrel::farm {

FarmWindow::FarmWindow(QString url, QString worker, QWidget* parent)
    : QWidget(parent), url_(std::move(url)) {
    setWindowTitle(QStringLiteral("%1 · 农场工作机「%2」").arg(window_title(), worker));
    auto* layout = new QVBoxLayout(this);
    auto* queue = new QLabel(QStringLiteral("队列：%1").arg(
                                 QString::fromStdString(redact_url(url_.toStdString()))),
                             this);
    queue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(queue);
    summary = new QLabel(QStringLiteral("正在连接队列数据库…"), this);
    layout->addWidget(summary);
    workers = new QTableWidget(0, 7, this);
    workers->setHorizontalHeaderLabels({QStringLiteral("工作机"), QStringLiteral("电脑"),
                                        QStringLiteral("状态"), QStringLiteral("当前任务"),
                                        QStringLiteral("成功"), QStringLiteral("失败"),
                                        QStringLiteral("心跳")});
    workers->horizontalHeader()->setStretchLastSection(true);
    workers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    workers->verticalHeader()->hide();
    layout->addWidget(workers, 1);
    layout->addWidget(new QLabel(QStringLiteral("本机的工作："), this));
    log = new QPlainTextEdit(this);
    log->setReadOnly(true);
    log->setMaximumBlockCount(5000);
    layout->addWidget(log, 2);
    stop_button = new QPushButton(QStringLiteral("停止（做完当前任务后）"), this);
    layout->addWidget(stop_button);
    connect(stop_button, &QPushButton::clicked, this, [this] {
        stop_worker(false);
        stop_button->setEnabled(false);
        append_log(QStringLiteral("🛑 做完当前任务后停止"), QStringLiteral("warning"));
    });
    resize(900, 640);
}

FarmWindow::~FarmWindow() {
    stop_worker(true);
    closing_->store(true);
    if (worker_.joinable()) worker_.join();
    if (watcher_.joinable()) watcher_.join();
}

LogLine FarmWindow::log_line() {
    QPointer<FarmWindow> self(this);
    return [self](const QString& message, const QString& tag) {
        if (!self) return;
        QMetaObject::invokeMethod(self.data(), "append_log", Qt::QueuedConnection,
                                  Q_ARG(QString, message), Q_ARG(QString, tag));
    };
}

void FarmWindow::append_log(const QString& message, const QString& tag) {
    if (tag == QLatin1String("debug")) return;
    log->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral(" | ") + message);
}

void FarmWindow::show_status(const QString& summary_text, const QStringList& rows) {
    summary->setText(summary_text);
    workers->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList cells = rows[r].split(QLatin1Char('\t'));
        for (int c = 0; c < cells.size() && c < workers->columnCount(); ++c)
            workers->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

void FarmWindow::worker_ended(int code) {
    stop_button->setEnabled(false);
    append_log(QStringLiteral("农场工作机已结束（退出码 %1）").arg(code), QStringLiteral("info"));
    emit ended(code);
}

void FarmWindow::stop_worker(bool now) {
    if (!setup_) return;
    setup_->options.running->store(false);
    if (now) setup_->options.stop_now->store(true);
}

void FarmWindow::start(std::unique_ptr<FarmWorkerSetup> setup) {
    setup_ = std::move(setup);
    QPointer<FarmWindow> self(this);
    worker_ = std::thread([self, options = setup_->options] {
        const int code = run_farm_worker(options);
        if (self)
            QMetaObject::invokeMethod(self.data(), "worker_ended", Qt::QueuedConnection,
                                      Q_ARG(int, code));
    });
    // The farm's view, read every five seconds on a connection of its own.
    watcher_ = std::thread([self, url = url_.toStdString(), closing = closing_] {
        std::unique_ptr<PgConnection> db;
        while (!closing->load()) {
            QString text;
            QStringList rows;
            try {
                if (!db || !db->ok()) db = std::make_unique<PgConnection>(url);
                const FarmStatus s = farm_status(*db);
                text = QString::fromStdString(status_summary(s));
                for (const WorkerStatus& w : s.workers)
                    rows << QStringList{QString::fromStdString(w.name),
                                        QString::fromStdString(w.host),
                                        QString::fromStdString(w.state),
                                        w.current_job ? QStringLiteral("#%1「%2」")
                                                            .arg(QString::number(*w.current_job),
                                                                 QString::fromStdString(w.current_draft))
                                                      : QString(),
                                        QString::number(w.exported), QString::number(w.failed),
                                        QStringLiteral("%1 秒前").arg(qRound(w.seconds_since_seen))}
                                .join(QLatin1Char('\t'));
            } catch (const std::exception& e) {
                db.reset();
                text = QStringLiteral("⚠️ 队列数据库暂时连不上：%1").arg(QString::fromUtf8(e.what()));
            }
            if (self)
                QMetaObject::invokeMethod(self.data(), "show_status", Qt::QueuedConnection,
                                          Q_ARG(QString, text), Q_ARG(QStringList, rows));
            for (int i = 0; i < 50 && !closing->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

}  // namespace tavrel::farm
