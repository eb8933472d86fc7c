// The editor profile of this program, and the two tools around it:
// --inspect-editor (the editor's window as it is now, to a file) and
// --check-editor (every control of the profile looked for, with the nearest
// finds and a suggested profile). Both work on the real editor through UI
// Automation on Windows and on the editor simulator with --simulator.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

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

}  // namespace tavrel
