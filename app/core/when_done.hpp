// What happens when a run is done, the parts the window and the console
// share: the summary line, and shutting down or sleeping. Nobody is there to
// cancel a shutdown or sleep of an unattended run, so it does one only when
// its own command line asked for it (--when-done), never because of the
// choice saved from the window.
#pragma once

#include <QString>

#include "kestrum/automation/platform.hpp"
#include "run_events.hpp"
#include "run_queue.hpp"

namespace tavrel {

// "导出结束：成功 3，失败 0，跳过 0".
QString run_summary(const RunTotals& totals);

// "shutdown" or "sleep": whether `action` is one of them.
bool is_power_action(const QString& action);
// "关机" for shutdown, "睡眠" for sleep.
QString power_action_word(const QString& action);

// Logs (warning) that an unattended run leaves a saved power action undone;
// true when it did (the action is not to be carried out).
bool refuse_saved_power_action(const QString& action, bool from_command_line, const LogLine& log);

// Logs that the run is done and the computer now shuts down or sleeps.
void announce_power_action(const QString& action, const LogLine& log);

// Shuts down or sleeps as `action` says; a failure is logged.
void power_off_logged(const QString& action, kestrum::automation::Platform& platform,
                      const LogLine& log);

// The when-done action of a run without a window: no desktop notification
// to show, nothing to quit, a power action only when the command line asked.
void when_done_without_window(const QString& action, bool from_command_line,
                              const RunTotals& totals, kestrum::automation::Platform& platform,
                              const LogLine& log);

}  // namespace tavrel
