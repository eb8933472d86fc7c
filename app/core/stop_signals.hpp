// Stop signals of unattended runs. Ctrl+C once clears the run flag: the run
// stops like "停止任务", after the export in progress. SIGTERM, SIGHUP and a
// second Ctrl+C stop at once: the run flag is cleared and the stop-now flag
// set, so that the waits for the editor are abandoned, the held outputs are
// put back and the report is written final within seconds. A signal after
// that ends the program on the spot. The handler only touches lock-free
// atomics; the client polls for a signal to log it.
#pragma once

#include <atomic>

#include "run_events.hpp"

namespace tavrel {

// Points the handlers at `run_flag` and `stop_now` (which must outlive the
// program's run; `stop_now` may be null).
void install_stop_signals(std::atomic<bool>& run_flag, std::atomic<bool>* stop_now = nullptr);

// Logs each stage of stopping once, as it is reached ("当前草稿结束后停止",
// then "立即停止"); true when it logged one now.
bool log_stop_signal(const LogLine& log);

// The exit code of a run ended by a signal: 129 after SIGHUP, else 130; 0
// when no signal came.
int stop_signal_exit_code();

}  // namespace tavrel
