// Runs a program of the build with arguments and collects its exit status,
// standard output and standard error (tests of the command-line programs).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum/ids.hpp"

namespace kestrum::testing {

struct ProgramRun {
    int status = -1;  // exit status; -1 when the program did not exit (a signal)
    std::string out;
    std::string err;
};

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `extra_environment` is put before the command ("NAME=value ...").
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& extra_environment = "") {
    namespace fs = std::filesystem;
    const fs::path err = fs::temp_directory_path() / ("kestrum_stderr_" + new_uuid_hex());
    std::string command = extra_environment.empty() ? "" : extra_environment + " ";
    command += shell_quoted(program);
    for (const auto& arg : args) command += " " + shell_quoted(arg);
    command += " 2>" + shell_quoted(err.string()) + " </dev/null";
    ProgramRun result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = file_text(err);
    std::error_code ec;
    fs::remove(err, ec);
    return result;
}

}  // namespace kestrum::testing
