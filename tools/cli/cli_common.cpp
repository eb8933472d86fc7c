/*
 * Parses a command line, runs the command it picks and turns failures into a message on standard
 * error and an exit status. A Program holds the CLI11 tree and the status; run feeds it the
 * arguments, and the commands' actions execute inside the parse, so their exceptions and the
 * parser's own end in the same catch clauses. The rest are helpers: loading catalogues, escaping
 * text for a terminal, a progress line that erases itself, and a search for near names, which run
 * also uses for mistyped commands.
 */
#include "cli_common.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "kestrum/console.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/util.hpp"
#include "kestrum/version.hpp"

#ifdef _WIN32
#include <io.h>
#define KESTRUM_STDERR_IS_TERMINAL() (_isatty(2) != 0)
#else
#include <unistd.h>
#define KESTRUM_STDERR_IS_TERMINAL() (isatty(2) != 0)
#endif

namespace kestrum::cli {

// CLI::App takes the description first, then the name. The name is copied, not moved, because the
// version text below still needs it.
Program::Program(std::string name, std::string description) : app(std::move(description), name) {
    // Windows-style options ("/name") are off: a positional that starts with
    // "/" is a path ("build /abs/r.json"), on every system. Commands added
    // later inherit it.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", version_text(name), "Print the version and exit");
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.get_formatter()->column_width(32);
}

void add_catalogue_option(CLI::App& app, std::vector<std::string>& files) {
    // A vector option in CLI11 would otherwise take the words that follow it as further values;
    // with extra arguments off, each --catalogue takes one file and leaves the next word to the
    // positionals.
    app.add_option("--catalogue", files,
                   "Load a user catalogue file on top of the built-in tables (repeatable; made by "
                   "`kestrum catalogue harvest`)")
        ->type_name("FILE")
        ->allow_extra_args(false);
}

// Files load in the order given and the first one that throws ends the loop; nothing here undoes
// the files loaded before it.
bool load_catalogue_files(const std::vector<std::string>& files, const std::string& command) {
    for (const auto& file : files) {
        try {
            Catalogue::global().load_file(utf8_to_path(file));
        } catch (const std::exception& e) {
            std::cerr << "kestrum " << command << ": --catalogue " << file << ": " << e.what() << "\n";
            return false;
        }
    }
    return true;
}

std::string printable(std::string_view text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            if (c == '\n' || c == '\t') {
                out += static_cast<char>(c);
            } else {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The lead byte only claims a length: 0xE2 >> 4 is 14, so it claims 3 bytes, while a stray
        // continuation byte such as 0x80 fits no pattern and already has 0. The checks below reset
        // n to 0 when the claim does not hold.
        if (n > 1) {
            // Must come before the loop: with n at 0 the loop does not start, so text[i + k] is
            // not read past the end.
            if (i + n > text.size()) n = 0;
            for (size_t k = 1; n && k < n; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
            // Overlong forms, surrogates and code points past U+10FFFF.
            if (n == 2 && c < 0xC2) n = 0;
            // E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80 would be U+D800, a
            // surrogate.
            if (n == 3) {
                const auto d = static_cast<unsigned char>(text[i + 1]);
                if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) n = 0;
            }
            // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
            // U+110000.
            if (n == 4) {
                const auto d = static_cast<unsigned char>(text[i + 1]);
                if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90) || c > 0xF4) n = 0;
            }
        }
        // Only one byte is consumed, so the next is judged afresh: a cut-off E2 82 at the end
        // becomes \xe2\x82.
        if (n == 0) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

ProgressLine::ProgressLine(std::string command)
    : command_(std::move(command)), terminal_(KESTRUM_STDERR_IS_TERMINAL()) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::step(const std::string& text) {
    if (!terminal_) return;
    // The carriage return goes back to the start of the line and ESC[K erases from the cursor to
    // its end, so a shorter text leaves no tail of a longer one.
    std::cerr << "\r" << command_ << ": " << printable(text) << "…\x1b[K" << std::flush;
    shown_ = true;
}

void ProgressLine::clear() {
    // shown_ is set only by a step on a terminal, so redirected standard error gets no escape
    // codes, and a second call, such as the destructor's, writes nothing.
    if (!shown_) return;
    std::cerr << "\r\x1b[K" << std::flush;
    shown_ = false;
}

std::string version_text(const std::string& program) {
    return program + " " + KESTRUM_VERSION_STRING;
}

namespace {

// The command chosen on the command line, deepest first.
const CLI::App* selected(const CLI::App& app) {
    const CLI::App* at = &app;
    for (;;) {
        // Without a filter CLI11 lists only the subcommands met in parsing, so a parse that failed
        // before reaching one gives the root.
        auto subs = at->get_subcommands();
        if (subs.empty()) return at;
        at = subs.front();
    }
}

std::string full_name(const CLI::App* app) {
    std::string name = app->get_name();
    for (const CLI::App* p = app->get_parent(); p; p = p->get_parent())
        name = p->get_name() + " " + name;
    return name;
}

int usage_failure(const CLI::App& app, const std::string& message) {
    // The root's help shows that of the command chosen, under its full name.
    std::cerr << full_name(selected(app)) << ": " << message << "\n\n" << app.help();
    return kExitUsage;
}

}  // namespace

int run(Program& program, int argc, const char* const* argv) {
    use_utf8_console();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(program, std::move(args));
}

int run(Program& program, std::vector<std::string> args) {
    CLI::App& app = program.app;
    try {
        // A mistyped command is named as such, with the nearest commands.
        if (!args.empty() && app.get_require_subcommand_min() > 0 && !args.front().empty() &&
            args.front()[0] != '-') {
            // Reached only when the program demands a subcommand; elsewhere the first word may be
            // a positional and is left to the parser.
            std::vector<std::string> names;
            const CLI::App& constant = app;
            for (const CLI::App* sub : constant.get_subcommands([](const CLI::App*) { return true; }))
                names.push_back(sub->get_name());
            if (std::find(names.begin(), names.end(), args.front()) == names.end()) {
                auto near = closest_names(args.front(), names, 1);
                std::string command = args.front();
                std::cerr << app.get_name() << ": unknown command '" << command << "'"
                          << (near.empty() ? std::string() : " (did you mean '" + near[0] + "'?)")
                          << "\n\n"
                          << app.help();
                return kExitUsage;
            }
        }
        std::reverse(args.begin(), args.end());  // CLI11 takes them last first
        app.parse(args);
        // Output that did not reach its file (a full disk, a closed pipe) is a
        // failure of the work, whatever the command found.
        std::cout.flush();
        // Buffered output may meet its file only at the flush, so the state is tested after it; a
        // failure here overrides the status the command stored.
        if (!std::cout) {
            std::cerr << full_name(selected(app)) << ": error: cannot write to standard output\n";
            return kExitFailed;
        }
        return program.status;
    } catch (const CLI::CallForHelp&) {
        // The help and version requests derive from CLI::ParseError, so their clauses must precede
        // that one, or --help would end as bad usage with status 2.
        std::cout << app.help();
        return kExitSuccess;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kExitSuccess;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        return usage_failure(app, e.what());
    } catch (const UsageError& e) {
        // Must precede the std::exception clause, which would also match and give status 1 without
        // the usage.
        return usage_failure(app, e.what());
    } catch (const std::exception& e) {
        std::cerr << full_name(selected(app)) << ": error: " << e.what() << "\n";
        return kExitFailed;
    } catch (...) {
        std::cerr << app.get_name() << ": error: unexpected failure\n";
        return kExitFailed;
    }
}

size_t edit_distance(std::string_view a, std::string_view b) {
    return text_distance(a, b);
}

std::vector<std::string> closest_names(std::string_view wanted,
                                       const std::vector<std::string>& candidates, size_t count) {
    std::vector<std::pair<size_t, std::string>> scored;
    // Half the length in bytes, but at least 2: "lst" has 3 / 2 = 1 and gets 2, while "timelnie"
    // with 8 gets 4.
    const size_t reach = std::max<size_t>(2, wanted.size() / 2);
    for (const auto& candidate : candidates) {
        size_t d = edit_distance(wanted, candidate);
        if (d <= reach) scored.emplace_back(d, candidate);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (const auto& [d, name] : scored) {
        // Tested before adding, so a count of 0 gives an empty result; a name listed twice takes
        // one place.
        if (out.size() == count) break;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

}  // namespace kestrum::cli
