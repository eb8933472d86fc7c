// The log hook through which the toolkit and the editor controller report what
// they do. A library does not print: by default nothing is written anywhere
// (the hook is silent); a program sets a hook and decides where lines go.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// How much a line matters; `debug` lines carry figures (waits, timings).
enum class LogLevel { debug, info, warning, error };

// "debug", "info", "warning", "error".
std::string_view to_string(LogLevel level);
// The level named by `text` (as to_string writes it), or nothing.
std::optional<LogLevel> log_level_from_string(std::string_view text);

// Receives one line (UTF-8, no trailing line break) and its level. A hook may
// be called from any thread that uses the toolkit; it must not throw.
using LogHook = std::function<void(LogLevel level, const std::string& message)>;

// Sets the process-wide hook (an empty hook: silent, the default) and
// returns the one it replaces. Objects that take a hook of their own (the
// editor controller) use this one when they were given none.
LogHook set_log_hook(LogHook hook);
// The process-wide hook as it is now (empty when silent).
LogHook log_hook();

// A hook that writes "[level] message" lines to standard error, leaving out
// lines below `min_level`.
LogHook stderr_log_hook(LogLevel min_level = LogLevel::info);

// Sends a line to `hook` when it is set, else to the process-wide hook; a
// hook that throws is ignored.
void log_line(const LogHook& hook, LogLevel level, const std::string& message);

}  // namespace kestrum
