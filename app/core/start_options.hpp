// Tavrel's command line: the options of one start, parsed with
// QCommandLineParser before any window exists (so that --help, --version and
// bad usage need no display), and the project's one version.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "tavrel_version.hpp"

namespace tavrel {

// "Tavrel V2.0 (0.9.0)".
QString window_title();

// What a start asks for. Absent values keep what the settings say.
struct StartOptions {
    bool simulator = false;         // the editor simulator stands in for the editor
    std::optional<QString> drafts;  // drafts folder for this session (not saved)
    std::optional<QString> export_folder;
    std::optional<QString> jianying;     // editor program for this session (not saved)
    bool auto_run = false;               // scan, tick, export, quit; no dialog waits
    bool headless = false;               // auto-run without any window or display
    std::optional<QString> report;       // run report, JSON or CSV by extension
    bool resume = false;                 // continue the last unfinished run
    bool retry_failed = false;           // run again exactly the drafts that failed last time
    bool skip_existing = false;          // skip drafts whose output already passes the check
    std::optional<QString> when_done;    // nothing | quit | notify (| shutdown | sleep on Windows)
    std::optional<int> retries;          // tries again after a failure (0-5)
    std::optional<QString> pacing;       // conservative | adaptive, for this session
    std::optional<QString> select;       // a file naming the drafts to tick
    std::optional<QString> farm;         // work for the farm whose queue is at this URL
    std::optional<QString> worker_name;  // this worker's name in the farm
    bool until_done = false;             // a farm worker stops when no job is left
    std::optional<QString> editor_profile;   // the editor profile file for this start
    std::optional<QString> inspect_editor;   // write the editor's control tree here and quit
    bool check_editor = false;               // check the profile against the editor and quit
    std::optional<QString> walk;             // the draft the check walks through
    std::optional<QString> suggest_profile;  // where the check writes its suggested profile
    bool test_export = false;                // the walk also exports a one-second draft

    // One of the editor tools instead of a run.
    bool editor_tool() const { return inspect_editor.has_value() || check_editor; }

    // Unattended: nothing may wait on a dialog.
    bool unattended() const { return auto_run || headless; }
};

// The outcome of reading the command line.
struct ParsedStart {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    StartOptions options;
    QString text;  // help or version text (stdout), or the error (stderr)
};

// Exit codes of every run of the program.
enum ExitCode : int {
    exit_ok = 0,           // every draft exported (or skipped) and checked
    exit_failures = 1,     // the run ran and at least one draft failed
    exit_not_started = 2,  // bad usage, or the run could not start
    exit_stopped = 130,    // stopped by the user or a signal
};

// The when-done actions offered ("shutdown" and "sleep" only where the system
// can do them): on this system's own platform, or with `can_power_off` given.
QStringList when_done_choices();
QStringList when_done_choices(bool can_power_off);

// Reads `arguments` (the program name first). TAVREL_EDITOR_SIMULATOR set to
// anything but "", "0" or "false" also switches the simulator on.
ParsedStart parse_start_options(const QStringList& arguments);

// The simulator switch alone (kept for callers that only need it).
bool editor_simulator_requested(const QStringList& arguments);

}  // namespace tavrel
