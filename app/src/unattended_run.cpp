#include "unattended_run.hpp"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "main_app.hpp"

namespace tavrel {

namespace {
std::atomic<int> g_signals{0};
std::atomic<bool>* g_run_flag = nullptr;

void on_stop_signal(int sig) {
    if (g_signals.fetch_add(1) >= 1) {
        std::_Exit(exit_stopped);
    }
    // Lock-free atomic store: safe in a signal handler.
    if (g_run_flag) g_run_flag->store(false);
    std::signal(sig, on_stop_signal);
}
}  // namespace

// Logs a received signal once, like "停止任务" (the handler itself has only
// cleared the run flag). False when there is none to log.
static bool log_pending_signal(MainApp& window, bool stop) {
    static bool logged = false;
    if (g_signals.load() == 0 || logged) return false;
    logged = true;
    window.log(QStringLiteral("🛑 收到停止信号，当前草稿结束后停止"), QStringLiteral("warning"));
    if (stop) window.stop_export();
    return true;
}

void ConsolePrompts::say(const QString& kind, const QString& title, const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fputs(QStringLiteral("tavrel: %1: %2\n").arg(title, flat).toUtf8().constData(), stderr);
    std::fflush(stderr);
    if (log) log(QStringLiteral("%1：%2").arg(title, flat), kind);
}

void ConsolePrompts::info(const QString& title, const QString& text) {
    say(QStringLiteral("info"), title, text);
}

void ConsolePrompts::warning(const QString& title, const QString& text) {
    ++errors;
    say(QStringLiteral("warning"), title, text);
}

void ConsolePrompts::error(const QString& title, const QString& text) {
    ++errors;
    say(QStringLiteral("error"), title, text);
}

bool ConsolePrompts::ask_yes_no(const QString& title, const QString& text) {
    say(QStringLiteral("info"), title, text + QStringLiteral(" → 否（无人值守）"));
    return false;
}

std::optional<QString> ConsolePrompts::choose_folder(const QString&) {
    return std::nullopt;
}

std::optional<QString> ConsolePrompts::choose_file(const QString&, const QStringList&) {
    return std::nullopt;
}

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
    if (window) g_run_flag = &window->is_running;
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    auto* poll = new QTimer(&run);
    QObject::connect(poll, &QTimer::timeout, &run, [&run] {
        if (auto* w = qobject_cast<MainApp*>(run.parent())) log_pending_signal(*w, true);
    });
    poll->start(100);
}

}  // namespace tavrel
