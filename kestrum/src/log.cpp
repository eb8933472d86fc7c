// The process-wide log hook and its helpers.
#include "kestrum/log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace kestrum {

namespace {

std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

LogHook& process_hook() {
    static LogHook hook;
    return hook;
}

}  // namespace

std::string_view to_string(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::warning:
            return "warning";
        case LogLevel::error:
            return "error";
    }
    return "info";
}

std::optional<LogLevel> log_level_from_string(std::string_view text) {
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error})
        if (to_string(level) == text) return level;
    return std::nullopt;
}

LogHook set_log_hook(LogHook hook) {
    std::lock_guard lock(hook_mutex());
    return std::exchange(process_hook(), std::move(hook));
}

LogHook log_hook() {
    std::lock_guard lock(hook_mutex());
    return process_hook();
}

LogHook stderr_log_hook(LogLevel min_level) {
    return [min_level](LogLevel level, const std::string& message) {
        if (static_cast<int>(level) < static_cast<int>(min_level)) return;
        // One write per line, so that lines of several threads do not mix.
        const std::string line = "[" + std::string(to_string(level)) + "] " + message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
}

void log_line(const LogHook& hook, LogLevel level, const std::string& message) {
    const LogHook target = hook ? hook : log_hook();
    if (!target) return;
    try {
        target(level, message);
    } catch (...) {
        // A hook that fails must not turn into a failure of the work it reports on.
    }
}

}  // namespace kestrum
