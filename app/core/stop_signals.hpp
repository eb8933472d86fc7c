// Ctrl+C and SIGTERM in unattended runs: the first clears the run flag (the
// run stops like "停止任务" after the current draft), a second one ends the
// program at once with 130. The handler only touches lock-free atomics; the
// client polls for a signal to log it.
#pragma once

#include <atomic>

#include "run_events.hpp"

namespace tavrel {

// Points the handlers at `run_flag` (which must outlive the program's run).
void install_stop_signals(std::atomic<bool>& run_flag);

// True once for the first signal received (then false again).
bool take_stop_signal();

// Takes the first signal, if one came, and logs it ("当前草稿结束后停止"); true
// when it did.
bool log_stop_signal(const LogLine& log);

}  // namespace tavrel
