// Runs a program of the build with arguments and collects its exit status,
// standard output and standard error (tests of the command-line programs).
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "environment.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/ids.hpp"

namespace kestrum::testing {

struct ProgramRun {
    int status = -1;  // exit status; -1 when it could not be started or was killed at the time-out
    std::string out;
    std::string err;
};

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Windows programs end their text lines with CR LF; the tests compare lines.
inline std::string with_line_feeds(std::string text) {
#ifdef _WIN32
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
    text.resize(kept);
#endif
    return text;
}

// Runs `program` directly (no shell) through the platform layer, the same
// way on every system. `extra_environment` ("NAME=value NAME2=value2") is set
// in this process while the program runs, and the earlier values put back;
// an empty value removes the variable on Windows, which keeps no empty ones.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& extra_environment = "") {
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    std::istringstream assignments(extra_environment);
    for (std::string assignment; assignments >> assignment;) {
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string name = assignment.substr(0, equals);
        environment.push_back(
            std::make_unique<ScopedEnvironment>(name.c_str(), assignment.substr(equals + 1)));
    }
    ProgramRun result;
    try {
        const automation::CommandResult r =
            automation::native_platform()->run_command(program, args, std::chrono::minutes(5));
        result.status = r.exit_code;
        result.out = with_line_feeds(r.output);
        result.err = with_line_feeds(r.error_output);
    } catch (const std::exception& e) {
        result.err = e.what();  // could not be started, or outlived the time-out
    }
    return result;
}

}  // namespace kestrum::testing
