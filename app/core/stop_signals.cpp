#include "stop_signals.hpp"

#include <csignal>
#include <cstdlib>

#include "start_options.hpp"

namespace tavrel {
namespace {

std::atomic<int> g_signals{0};
std::atomic<bool> g_taken{false};
std::atomic<std::atomic<bool>*> g_run_flag{nullptr};

void on_stop_signal(int sig) {
    if (g_signals.fetch_add(1) >= 1) {
        std::_Exit(exit_stopped);
    }
    // Lock-free atomic store: safe in a signal handler.
    if (std::atomic<bool>* flag = g_run_flag.load()) flag->store(false);
    std::signal(sig, on_stop_signal);
}

}  // namespace

void install_stop_signals(std::atomic<bool>& run_flag) {
    g_run_flag.store(&run_flag);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool take_stop_signal() {
    if (g_signals.load() == 0) return false;
    return !g_taken.exchange(true);
}

bool log_stop_signal(const LogLine& log) {
    if (!take_stop_signal()) return false;
    log(QStringLiteral("🛑 收到停止信号，当前草稿结束后停止"),
        QStringLiteral("warning"));
    return true;
}

}  // namespace tavrel
