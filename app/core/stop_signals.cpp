#include "stop_signals.hpp"

#include <csignal>
#include <cstdlib>

#include "start_options.hpp"

namespace tavrel {
namespace {

constexpr int kGentle = 1;  // after the export in progress
constexpr int kAtOnce = 2;  // abandon the wait now

std::atomic<int> g_stage{0};
std::atomic<int> g_logged{0};
std::atomic<int> g_interrupts{0};
std::atomic<int> g_exit_code{0};
std::atomic<std::atomic<bool>*> g_run_flag{nullptr};
std::atomic<std::atomic<bool>*> g_stop_now{nullptr};

void on_stop_signal(int sig) {
    int code = exit_stopped;
#ifdef SIGHUP
    if (sig == SIGHUP) code = 129;
#endif
    int expected = 0;
    g_exit_code.compare_exchange_strong(expected, code);
    // Already stopping at once: the user insists, the program ends here (a
    // held output goes back at the next run on the folder).
    if (g_stage.load() == kAtOnce) std::_Exit(g_exit_code.load());
    const bool at_once = sig != SIGINT || g_interrupts.fetch_add(1) >= 1;
    // Lock-free atomic stores: safe in a signal handler.
    if (std::atomic<bool>* flag = g_run_flag.load()) flag->store(false);
    if (at_once) {
        if (std::atomic<bool>* now = g_stop_now.load()) now->store(true);
        g_stage.store(kAtOnce);
    } else {
        g_stage.store(kGentle);
    }
    std::signal(sig, on_stop_signal);
}

}  // namespace

void install_stop_signals(std::atomic<bool>& run_flag, std::atomic<bool>* stop_now) {
    g_run_flag.store(&run_flag);
    g_stop_now.store(stop_now);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#ifdef SIGHUP
    std::signal(SIGHUP, on_stop_signal);
#endif
}

bool log_stop_signal(const LogLine& log) {
    const int stage = g_stage.load();
    int logged = g_logged.load();
    if (stage <= logged || !g_logged.compare_exchange_strong(logged, stage)) return false;
    if (stage == kGentle)
        log(QStringLiteral("🛑 收到停止信号，当前草稿结束后停止"), QStringLiteral("warning"));
    else
        log(QStringLiteral("🛑 收到终止信号，立即停止：放弃等待当前导出，放回旧输出，写好报告后退出"),
            QStringLiteral("warning"));
    return true;
}

int stop_signal_exit_code() {
    return g_exit_code.load();
}

}  // namespace tavrel
