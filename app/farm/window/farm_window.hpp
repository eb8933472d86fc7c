// `tavrel --farm URL`: a farm worker with a window. It shows the farm's
// queue (jobs by state, throughput, time left), every worker of the farm,
// and this PC's work as the worker's log; "停止" stops after the current job.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "farm_console.hpp"
#include "farm_queue.hpp"

namespace tavrel::farm {

class FarmWindow : public QWidget {
    Q_OBJECT
  public:
    FarmWindow(QString url, QString worker, QWidget* parent = nullptr);
    ~FarmWindow() override;

    // A log line from any thread.
    LogLine log_line();
    // Starts the worker with `setup` and the refresh of the queue's view.
    void start(std::unique_ptr<FarmWorkerSetup> setup);

    QLabel* summary = nullptr;
    QTableWidget* workers = nullptr;
    QPlainTextEdit* log = nullptr;
    QPushButton* stop_button = nullptr;

  public slots:
    void append_log(const QString& message, const QString& tag);
    void show_status(const QString& summary_text, const QStringList& rows);
    void worker_ended(int code);

  signals:
    void ended(int code);

  private:
    void stop_worker(bool now);

    QString url_;
    std::unique_ptr<FarmWorkerSetup> setup_;
    std::thread worker_, watcher_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavrel::farm
