#include "unattended_run.hpp"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "draft_scan.hpp"
#include "main_app.hpp"
#include "run_resume.hpp"
#include "stop_signals.hpp"

namespace tavrel {

namespace {

// Logs a received signal once, like "停止任务" (the handler itself has only
// cleared the run flag). False when there is none to log.
bool log_pending_signal(MainApp& window, bool stop) {
    if (!log_stop_signal(window.log_line())) return false;
    if (stop) window.stop_export();
    return true;
}

}  // namespace

UnattendedRun::UnattendedRun(MainApp& window, StartOptions options, bool echo_log)
    : QObject(&window), window_(window), options_(std::move(options)), echo_log_(echo_log) {}

void UnattendedRun::start(int delay_ms) {
    QTimer::singleShot(delay_ms, this, &UnattendedRun::begin);
}

void UnattendedRun::echo() {
    if (!echo_log_) return;
    const QString text = window_.log_text->toPlainText();
    if (text.size() > printed_) {
        std::fputs(text.mid(printed_).toUtf8().constData(), stdout);
        std::fflush(stdout);
        printed_ = text.size();
    }
}

void UnattendedRun::finish(int code) {
    log_pending_signal(window_, false);  // a signal the poll has not seen yet
    echo();
    if (code == exit_stopped && stop_signal_exit_code() != 0) code = stop_signal_exit_code();
    exit_code_ = code;
    emit done(code);
}

void UnattendedRun::request_stop() {
    if (!window_.is_running) return;
    if (!stop_logged_) {
        stop_logged_ = true;
        window_.stop_export();
    }
}

void UnattendedRun::begin() {
    connect(&window_, &MainApp::run_finished, this, [this](int code) {
        // Give the output check's lines a moment to reach the log.
        QTimer::singleShot(0, this, [this, code] { finish(code); });
    });
    auto* ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, &UnattendedRun::echo);
    ticker->start(200);

    // A resumed or retried run goes on in the folders of the saved run,
    // unless new ones are given.
    if (options_.resume || options_.retry_failed) {
        if (const std::optional<RunQueue> last = window_.saved_queue()) {
            QString drafts = window_.drafts_root(), output = window_.export_folder();
            reuse_saved_folders(*last, options_.drafts.has_value(),
                                options_.export_folder.has_value(), drafts, output,
                                window_.log_line());
            window_.set_drafts_root(drafts);
            window_.set_export_folder(output);
        }
    } else {
        note_unfinished_run(window_.queue_file(), window_.log_line());
    }
    window_.scan_drafts();
    if (window_.tree->topLevelItemCount() == 0) {
        std::fputs("tavrel: 没有可导出的草稿（草稿目录为空或无效）\n", stderr);
        return finish(exit_not_started);
    }
    bool started = false;
    if (options_.resume) {
        started = window_.resume_last_run();
    } else if (options_.retry_failed) {
        started = window_.retry_failed();
        // Nothing failed last time: nothing to do, and nothing went wrong.
        if (!started && !window_.is_running && window_.saved_queue() &&
            window_.saved_queue()->names_in(JobState::failed).isEmpty())
            return finish(exit_ok);
    } else if (window_.has_draft_selection()) {
        // The scan has ticked the selection; a draft it names that is not
        // there is an error (the list was made for this folder).
        if (!window_.selection_missing().isEmpty()) {
            std::fputs(missing_selection_text(window_.selection_missing()).toUtf8().constData(), stderr);
            return finish(exit_not_started);
        }
        started = window_.start_export();
    } else {
        window_.select_all();
        started = window_.start_export();
    }
    if (!started) {
        std::fputs("tavrel: 导出任务未能开始\n", stderr);
        return finish(exit_not_started);
    }
}

void install_stop_signals(UnattendedRun& run) {
    auto* window = qobject_cast<MainApp*>(run.parent());
    if (window) install_stop_signals(window->is_running, window->stop_now_flag.get());
    auto* poll = new QTimer(&run);
    QObject::connect(poll, &QTimer::timeout, &run, [&run] {
        if (auto* w = qobject_cast<MainApp*>(run.parent())) log_pending_signal(*w, true);
    });
    poll->start(100);
}

}  // namespace tavrel
