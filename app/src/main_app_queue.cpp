// MainApp: the run queue as the window shows it (queue states, "重试失败",
// resume), the run's settings (skip existing outputs, tries, when done), the
// per-run log file, and sorting and filtering of the draft list.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "main_app.hpp"
#include "run_report.hpp"
#include "run_resume.hpp"
#include "when_done.hpp"

namespace fs = std::filesystem;

namespace tavrel {
namespace {
// The data role under which a row's name column holds its modification time. The code that fills
// the rows must use the same number; a row without the value reads as 0 and sorts last in the time
// order.
constexpr int kModifiedRole = Qt::UserRole + 1;
}

fs::path MainApp::queue_file() const {
    return config_dir_ / "run_queue.json";
}

std::optional<RunQueue> MainApp::saved_queue() {
    return load_saved_queue(
        queue_file(), log_line(), *prompts_);
}

// Finds the row by draft name. The loop does not stop at the first match, so rows with equal names
// are all marked, and a job whose draft is not listed changes nothing.
void MainApp::show_job_state(const Job& job) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (row->text(Column::name) != job.name) continue;
        row->setText(Column::queue_state, state_text(job.state));
        row->setTextAlignment(Column::queue_state, Qt::AlignCenter);
        row->setToolTip(Column::queue_state, job.message);
        static const QHash<JobState, QString> colours = {
            {JobState::exported, QStringLiteral("#388e3c")},
            {JobState::failed, QStringLiteral("#d32f2f")},
            {JobState::exporting, QStringLiteral("#0288d1")},
            {JobState::skipped, QStringLiteral("#7b1fa2")},
            {JobState::stopped, QStringLiteral("#f57c00")},
        };
        // A state missing from the table is drawn in black.
        row->setForeground(Column::queue_state,
                           QColor(colours.value(job.state, QStringLiteral("#000000"))));
    }
}

// Ticks the drafts that failed in the saved run and starts an export. start_export gets no list,
// so the choice reaches it through the tick column. Returns false when nothing had failed,
// otherwise what start_export returns.
bool MainApp::retry_failed() {
    const std::optional<RunQueue> last = saved_queue();
    if (!last || last->names_in(JobState::failed).isEmpty()) {
        prompts_->info(QStringLiteral("提示"), QStringLiteral("上次运行没有失败的草稿"));
        return false;
    }
    // Rows hidden by the filter are included, so a failed draft can be retried while it is out of
    // sight.
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(Column::name);
    const QStringList listed =
        retry_list(*last, names, log_line());
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        // Writes both values, so ticks the user had set on other drafts are lost and do not join
        // the retry.
        row->setText(Column::status, listed.contains(row->text(Column::name)) ? CHECKED : UNCHECKED);
    }
    return start_export();
}

bool MainApp::resume_last_run() {
    std::optional<RunQueue> last = saved_queue();
    if (!last || last->finished) {
        prompts_->info(QStringLiteral("提示"), QStringLiteral("没有未完成的导出任务可以继续"));
        return false;
    }
    const Resumed resumed = prepare_resume(*last);
    // The saved run's output folder, unless another one was set for this
    // start (the unattended run has chosen already).
    if (!last->output_folder.isEmpty() && !unattended) set_export_folder(last->output_folder);
    // An empty value in the saved queue leaves the window's choice as it is. Unlike the folder,
    // these two are also taken over in an unattended start.
    if (!last->resolution.isEmpty()) set_resolution_var(last->resolution);
    if (!last->framerate.isEmpty()) set_framerate_var(last->framerate);
    log(QStringLiteral("▶️ 继续上次未完成的任务（%1/%2 已完成）")
            .arg(resumed.done)
            .arg(last->jobs.size()));
    // The queue is moved into the new run, so everything that reads `last`, such as the job count
    // in the log line, has to come before this call.
    return start_run(resumed.names, std::move(last));
}

// Stays silent when there is nothing to resume, whereas resume_last_run shows a message. After a
// yes, resume_last_run loads the saved queue again.
void MainApp::offer_resume() {
    const std::optional<RunQueue> last = saved_queue();
    if (!last || last->finished || is_running) return;
    // Skipped drafts count as done: 3 exported and 1 skipped out of 10 are shown as 4/10.
    const RunTotals t = last->totals();
    if (prompts_->ask_yes_no(
            QStringLiteral("继续上次任务"),
            QStringLiteral("上次的导出任务没有完成（已完成 %1/%2 个草稿）。\n是否继续？")
                .arg(t.exported + t.skipped)
                .arg(t.drafts)))
        resume_last_run();
}

bool MainApp::skip_existing() const {
    return skip_existing_box->isChecked();
}

void MainApp::set_skip_existing(bool on) {
    skip_existing_box->setChecked(on);
}

QString MainApp::when_done() const {
    return when_done_combo->currentData().toString();
}

void MainApp::set_when_done(const QString& action) {
    const int i = when_done_combo->findData(action);
    // findData gives -1 for a key the box does not offer; the current choice then stays.
    if (i >= 0) when_done_combo->setCurrentIndex(i);
}

void MainApp::set_last_outcome(const RunOutcome& outcome) {
    last_outcome_ = outcome;
}

void MainApp::open_run_log(const QString& run_id) {
    // A log file that cannot be opened only causes a warning here; the caller is not told.
    if (!run_log_.open(config_dir_, run_id))
        log(QStringLiteral("⚠️ 无法写入运行日志：%1").arg(from_path(run_log_.path())),
            QStringLiteral("warning"));
}

void MainApp::load_run_settings() {
    // The setters below emit signals that lead to save_run_settings. Without the flag, the first
    // one could write the file while the action and the retry count still had their old values.
    // Exceptions are caught inside, so the flag is lowered again after a failed read too.
    loading_settings_ = true;
    try {
        if (auto prefs = read_run_preferences(config_dir_ / "run_settings.json")) {
            set_skip_existing(prefs->skip_existing);
            set_when_done(prefs->when_done);
            draft_retries_ = prefs->draft_retries;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("加载运行设置失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
    }
    loading_settings_ = false;
}

void MainApp::save_run_settings() {
    if (loading_settings_) return;
    Json j = Json::object();
    j["skip_existing"] = skip_existing();
    j["when_done"] = when_done().toStdString();
    // The file is written as a whole, so this value must go in as well, although no widget here
    // shows it.
    j["draft_retries"] = draft_retries_;
    try {
        write_json_file(config_dir_ / "run_settings.json", j);
    } catch (const std::exception& e) {
        log(QStringLiteral("保存运行设置失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("error"));
    }
}

void MainApp::apply_when_done(int exit_code) {
    const QString action = when_done();
    // Without a recorded outcome the summary is made from default totals.
    const RunTotals t = last_outcome_ ? last_outcome_->queue.totals() : RunTotals{};
    const QString summary = run_summary(t);
    if (action == QLatin1String("notify")) {
        if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
            auto* tray = new QSystemTrayIcon(windowIcon(), this);
            tray->show();
            tray->showMessage(QStringLiteral("Tavrel"), summary,
                              exit_code == 0 ? QSystemTrayIcon::Information
                                             : QSystemTrayIcon::Warning);
            // Removes the tray icon after 30 s, so that icons do not pile up over several runs.
            // With the tray as context, the timer does nothing if the icon has gone earlier.
            QTimer::singleShot(30000, tray, &QObject::deleteLater);
            log(QStringLiteral("🔔 已发送桌面通知：%1").arg(summary));
        } else {
            log(QStringLiteral("⚠️ 此系统没有桌面通知：%1").arg(summary), QStringLiteral("warning"));
        }
    } else if (action == QLatin1String("quit")) {
        // The zero timer closes the window only once control is back in the event loop, after the
        // present call has finished.
        if (!unattended) QTimer::singleShot(0, this, &QWidget::close);
    } else if (is_power_action(action)) {
        const QString what = power_action_word(action);
        if (unattended &&
            refuse_saved_power_action(action, when_done_from_command_line, log_line()))
            return;
        announce_power_action(action, log_line());
        // Captures the action by value, because in the window case it runs from a timer long after
        // this function has returned.
        auto act = [this, action] { power_off_logged(action, *platform_, log_line()); };
        if (unattended) {
            act();
            return;
        }
        // The GUI gives the user 60 s to cancel.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("完成后操作"), QString(),
                                    QMessageBox::Cancel, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        auto* ticker = new QTimer(box);
        // Shared because `refresh` is copied into the timeout handler and both must see the same
        // number. The box shows 60 at once, 59 after the first second, and the action runs on the
        // tick that reaches 0.
        auto left = std::make_shared<int>(60);
        auto refresh = [box, left, what] {
            box->setText(QStringLiteral("计算机将在 %1 秒后%2。").arg(*left).arg(what));
        };
        refresh();
        connect(ticker, &QTimer::timeout, box, [box, left, refresh, act, ticker] {
            if (--*left <= 0) {
                ticker->stop();
                box->close();
                act();
                return;
            }
            refresh();
        });
        connect(box, &QMessageBox::rejected, this, [this, ticker] {
            ticker->stop();
            log(QStringLiteral("已取消完成后操作"));
        });
        ticker->start(1000);
        box->show();
    }
}

void MainApp::sort_drafts() {
    const bool by_name = sort_combo->currentData().toString() == QLatin1String("name");
    QList<QTreeWidgetItem*> items;
    while (tree->topLevelItemCount() > 0) items << tree->takeTopLevelItem(0);
    // The stable sort keeps rows with equal names or times in their present order. Both
    // comparisons are strict, as the algorithm requires.
    std::stable_sort(items.begin(), items.end(), [by_name](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        if (by_name)
            return QString::localeAwareCompare(a->text(Column::name), b->text(Column::name)) < 0;
        return a->data(Column::name, kModifiedRole).toLongLong() >
               b->data(Column::name, kModifiedRole).toLongLong();
    });
    tree->addTopLevelItems(items);
    // Taking a row out of the tree loses its hidden state, so the filter has to be applied again.
    apply_filter();
}

void MainApp::apply_filter() {
    const QString text = filter_entry->text().trimmed();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        // Sets the state of each row either way, so rows reappear when the text gets shorter; an
        // empty text shows them all. "ab" keeps "Lab 2", as case is ignored. Hiding leaves the
        // ticks untouched.
        row->setHidden(!text.isEmpty() && !row->text(Column::name).contains(text, Qt::CaseInsensitive));
    }
}

}  // namespace tavrel
