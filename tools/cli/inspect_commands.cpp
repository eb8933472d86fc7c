// `kestrum lint`, `kestrum info` and `kestrum timeline`: reading a draft and
// reporting on it. A draft that cannot be read exits with status 2.
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli_common.hpp"
#include "commands.hpp"
#include "draft_view.hpp"
#include "kestrum/util.hpp"
#include "lint.hpp"
#include "timeline.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

namespace {

// The three commands share this struct, and each fills just the fields it registers: lint uses
// `json` and `catalogues`, info uses `json`, timeline uses `output`. The rest keep their empty or
// false defaults.
struct InspectArgs {
    std::string draft;
    bool json = false;
    std::string output;
    std::vector<std::string> catalogues;
};

// The content, or a message and nullopt.
std::optional<json> read_draft(const std::string& command, const std::string& draft,
                               ProgressLine* progress = nullptr) {
    try {
        // The path conversion stands inside the try block too, so an argument that cannot be
        // turned into a path ends in the same message as an unreadable file.
        return load_content(utf8_to_path(draft));
    } catch (const std::exception& e) {
        // Cleared before the message is written, so that the error does not land on top of the
        // progress text.
        if (progress) progress->clear();
        std::cerr << "kestrum " << command << ": "
                  << printable("cannot read the draft " + draft + ": " + e.what()) << "\n";
        return std::nullopt;
    }
}

// Reports name the content file rather than the argument as typed, which may be a folder. There is
// no try block here; the callers reach this function after read_draft has succeeded on the same
// argument.
std::string source_name(const std::string& draft) {
    return path_to_utf8(content_file_of(utf8_to_path(draft)));
}

int run_lint(const InspectArgs& args) {
    // Must come before lint_content: the set of known resource identifiers is built once, on first
    // use, and records loaded after that would be reported as unknown.
    if (!load_catalogue_files(args.catalogues, "lint")) return kExitUsage;
    ProgressLine progress("kestrum lint");
    progress.step("reading the draft");
    auto content = read_draft("lint", args.draft, &progress);
    if (!content) return kExitUsage;
    progress.step("checking the draft");
    std::vector<Finding> findings = lint_content(*content);
    progress.clear();
    if (args.json)
        std::cout << findings_json(source_name(args.draft), findings).dump(2) << "\n";
    else
        std::cout << findings_text(findings);
    return has_problems(findings) ? kExitFailed : kExitSuccess;
}

// The JSON form goes out without `printable`, since dump() escapes control characters itself; the
// plain text has no such step of its own.
int run_info(const InspectArgs& args) {
    auto content = read_draft("info", args.draft);
    if (!content) return kExitUsage;
    DraftView view = make_draft_view(*content, source_name(args.draft));
    if (args.json)
        std::cout << draft_view_json(view).dump(2) << "\n";
    else
        std::cout << printable(draft_view_text(view));
    return kExitSuccess;
}

// With "-" the picture goes to standard output with no progress line or file name around it, so it
// can be piped. Otherwise the output name is checked in full before the draft is read, and a bad
// one raises UsageError before any drawing is done.
int run_timeline(const InspectArgs& args) {
    if (args.output == "-") {
        // SVG on standard output.
        auto content = read_draft("timeline", args.draft);
        if (!content) return kExitUsage;
        std::cout << svg_text(layout_timeline(make_draft_view(*content, source_name(args.draft))));
        return kExitSuccess;
    }
    const fs::path output = utf8_to_path(args.output);
    // Lowered for the comparison only: "Plan.SVG" counts as .svg, while `output` keeps its
    // spelling for the file that is written.
    std::string extension = path_to_utf8(output.extension());
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".svg" && extension != ".png")
        throw UsageError("-o " + args.output + ": the picture is written as .svg or .png");
    // png_writer() gives a callable that may be empty. Refusing .png here is what allows the call
    // further down to go without a test.
    if (extension == ".png" && !png_writer())
        throw UsageError("-o " + args.output +
                         ": this kestrum was built without Qt 6 and cannot write PNG; write .svg");
    std::error_code ec;
    // The error_code overload does not throw. A failed query counts as "not a folder", which lets
    // the output itself pass here but rejects its parent below.
    if (fs::is_directory(output, ec)) throw UsageError("-o " + args.output + " is a folder");
    // A bare name such as "plan.svg" has an empty parent, meaning the current folder, and skips
    // the check.
    fs::path parent = output.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
        throw UsageError("-o " + args.output + ": the folder " + path_to_utf8(parent) +
                         " does not exist");
    ProgressLine progress("kestrum timeline");
    progress.step("reading the draft");
    auto content = read_draft("timeline", args.draft, &progress);
    if (!content) return kExitUsage;
    progress.step("drawing the timeline");
    Picture picture = layout_timeline(make_draft_view(*content, source_name(args.draft)));
    if (extension == ".svg")
        write_file_atomically(output, svg_text(picture));
    else
        png_writer()(picture, output);
    progress.clear();
    // Printed last, so a caller that reads the path gets it only once the writer has returned.
    std::cout << path_to_utf8(output) << "\n";
    return kExitSuccess;
}

void draft_argument(CLI::App& app, InspectArgs& args) {
    app.add_option("DRAFT", args.draft, "Draft folder or its draft_content.json")->required();
}

}  // namespace

void add_lint_command(CLI::App& app, int& status) {
    // CLI11 fills the fields while parsing, after this function has returned. The callback holds a
    // copy of the shared pointer, which keeps the struct alive until then.
    auto args = std::make_shared<InspectArgs>();
    app.description(
        "Check a draft for problems the editor would show only when it opens or renders it.");
    draft_argument(app, *args);
    app.add_flag("--json", args->json, "Findings as JSON");
    add_catalogue_option(app, args->catalogues);
    app.footer("Each finding: severity (error, warning, info), JSON path in the content, message.\n"
               "Exit status: 0 clean (information only), 1 problems found, 2 the draft could not "
               "be read.");
    // Runs once the options are parsed. The result goes into `status` by reference, so that
    // variable must outlive the parse.
    app.callback([args, &status] { status = run_lint(*args); });
}

void add_info_command(CLI::App& app, int& status) {
    auto args = std::make_shared<InspectArgs>();
    app.description("Summary of a draft: canvas, duration, tracks in render order, segments.");
    draft_argument(app, *args);
    app.add_flag("--json", args->json, "The summary as JSON");
    app.footer("Exit status: 0 shown, 2 the draft could not be read.");
    app.callback([args, &status] { status = run_info(*args); });
}

void add_timeline_command(CLI::App& app, int& status) {
    auto args = std::make_shared<InspectArgs>();
    app.description(
        "Picture of a draft's timeline: one lane per track, segments as boxes, a time ruler, "
        "transitions and effects marked.");
    draft_argument(app, *args);
    app.add_option("-o,--output", args->output, "Picture file, .svg or .png; - writes SVG to standard output")
        ->type_name("FILE")
        ->required();
    app.footer("Exit status: 0 written, 1 could not write, 2 bad usage or the draft could not be "
               "read.");
    app.callback([args, &status] { status = run_timeline(*args); });
}

}  // namespace kestrum::cli
