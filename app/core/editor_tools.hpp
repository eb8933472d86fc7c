// The editor profile of this program, and the two tools around it:
// --inspect-editor (the editor's window as it is now, to a file) and
// --check-editor (every control of the profile looked for, with the nearest
// finds and a suggested profile). Both work on the real editor through UI
// Automation on Windows and on the editor simulator with --simulator.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "kestrum/automation/editor_check.hpp"
#include "kestrum/automation/editor_profile.hpp"
#include "start_options.hpp"

namespace tavrel {

// The profile every run of this process uses; the built-in one until set.
void set_editor_profile(std::shared_ptr<const kestrum::EditorProfile> profile);
std::shared_ptr<const kestrum::EditorProfile> editor_profile();

// The profile a start asks for: --editor-profile FILE, else
// editor_profile.json in the settings folder when there is one, else the
// built-in profile. A profile that cannot be used leaves `problem` set (the
// message names the file and the key or line) and nothing else.
struct ProfileChoice {
    std::shared_ptr<const kestrum::EditorProfile> profile;
    QString problem;
};
ProfileChoice choose_editor_profile(const StartOptions& start,
                                    const std::filesystem::path& config_dir);

// Runs --inspect-editor or --check-editor: output lines to `out`, problems to
// `err`; returns the exit code (inspect: 0 written, 2 could not; check: 0
// all found, 1 something missing, 2 could not start).
int run_editor_tool(const StartOptions& start, const std::filesystem::path& config_dir,
                    const std::function<void(const QString&)>& out,
                    const std::function<void(const QString&)>& err);

// What a --check-editor run came to, for the window: the report's lines
// (what the command line prints), the changes it suggests and whether the
// walk made again with them passed, and the profile file that holds them.
struct EditorCheckOutcome {
    int status = 2;  // as run_editor_tool's
    QStringList lines;
    QString problem;  // why it could not start or was cut short
    std::vector<kestrum::ProfileChange> changes;
    std::optional<bool> mend_passed;
    nlohmann::ordered_json suggestion;  // the profile file's document; null without changes
};

// Runs the check as `start` asks (--check-editor, --walk, --test-export) on a
// thread of its own, as run_editor_tool does.
EditorCheckOutcome check_editor_once(const StartOptions& start,
                                     const std::filesystem::path& config_dir);

// Saves `suggestion` as the settings folder's editor_profile.json; a profile
// already there is kept beside it as editor_profile.before-<date-time>.json,
// whose name comes back (empty when there was none). kestrum::Error when
// either cannot be written (nothing is changed then).
QString save_suggested_profile(const std::filesystem::path& config_dir,
                               const nlohmann::ordered_json& suggestion);

}  // namespace tavrel
