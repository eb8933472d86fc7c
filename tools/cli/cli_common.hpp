// What every command-line program of the toolkit shares: exit statuses, the
// --version flag, running a parsed command with every failure turned into a
// message and an exit status, and the closest-name helper of error messages.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // the work ran and some of it failed
inline constexpr int kExitUsage = 2;   // bad usage, or could not start

// Bad usage found after parsing (a value that the parser cannot judge): the
// message and the usage of the command go to standard error, exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A program's command tree. Commands store their exit status in `status`.
struct Program {
    explicit Program(std::string name, std::string description);
    CLI::App app;
    int status = kExitSuccess;
};

// Parses the arguments and runs the chosen command. --help prints the usage
// of the command on standard output (exit 0); --version prints the project's
// version (exit 0); parse and usage errors print the message and the usage
// on standard error (exit 2); any other failure prints "<program>: error:
// <message>" on standard error (exit 1). Nothing escapes. The console shows
// UTF-8 while the program runs (kestrum/console.hpp).
int run(Program& program, int argc, const char* const* argv);
int run(Program& program, std::vector<std::string> args);  // args without the program name

// --catalogue FILE (repeatable): user catalogue files to load on top of the
// built-in tables before the command runs.
void add_catalogue_option(CLI::App& app, std::vector<std::string>& files);
// Loads them into the global catalogue; a file that cannot be loaded is
// reported as "kestrum <command>: --catalogue ...: why" on standard error and
// gives false.
bool load_catalogue_files(const std::vector<std::string>& files, const std::string& command);

// The text as it may be printed on a terminal: control characters become
// \u0000-style escapes and bytes that are not UTF-8 become \xNN; the rest
// (including a backslash) stays as it is.
std::string printable(std::string_view text);

// A progress line on standard error while a command works, shown only when
// standard error is a terminal: each step replaces the one before, and
// `clear` (or the end of the line's life) removes it, so that what the
// command prints at the end stands alone.
class ProgressLine {
  public:
    explicit ProgressLine(std::string command);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    void step(const std::string& text);
    void clear();

  private:
    std::string command_;
    bool terminal_;
    bool shown_ = false;
};

// "kestrum 0.9.0"
std::string version_text(const std::string& program);

// Up to `count` candidates closest to `wanted` by edit distance (ignoring
// case), nearest first, only those within reach of a typo.
std::vector<std::string> closest_names(std::string_view wanted,
                                       const std::vector<std::string>& candidates,
                                       size_t count = 3);
// Edit distance between two texts (kestrum::text_distance: code points,
// case ignored for ASCII).
size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace kestrum::cli
