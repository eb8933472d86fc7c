// The self-check: looks for every selector of the editor profile on the
// screen the editor shows (or, walking, on each screen of an export up to the
// export dialog and its option lists, without exporting) and, for each one
// missing, names what was found nearest: a control of the key's kind (its
// type, and what such a control shows), never one another key names or one
// that shows a text of the run, with the most similar text, at the same depth
// or close to it. A walk proves each control by the effect of its click (the
// tile opens the edit window, the export button the export dialog, a list its
// options, Escape closes the dialog, the close button brings back the home
// page); a test export proves the OK and success buttons and the completion
// window. A control found whose click does not give its effect is reported as
// found but wrong, with what happened instead. The proposed profile is the
// change the walk tried; walked again with it, the editor must pass before
// the report calls it a mend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/automation/editor_profile.hpp"
#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/automation/uia.hpp"

namespace kestrum {

// A control found in place of a missing one.
struct NearestFind {
    std::string type;  // "Text", ...
    std::string text;  // what the key would hold to match it
    int depth = 0;
    std::optional<int> index;  // the n-th match, where the key counts them
};

struct SelectorResult {
    // wrong: there, but its click did not give the effect that proves it.
    enum class State { found, missing, wrong, not_checked };
    std::string key;
    std::string screen;  // where it was looked for: "home", "edit", "pre_export", "desktop"
    State state = State::not_checked;
    std::string looked_for;  // what the profile says, readable
    std::optional<NearestFind> nearest;
    std::string note;  // why it was not checked, or more about a missing one
    // What showed the control is the right one ("点击后打开了编辑窗口"); empty
    // when it was only seen. For a wrong one: what happened instead.
    std::string effect;
};

// One key the check proposes to change: its selector before and after, as a
// person reads them, and what the walk saw that supports the new one.
struct ProfileChange {
    std::string key;
    std::string before;
    std::string after;
    std::string evidence;
};

struct EditorCheck {
    std::string profile_source;
    std::string screen;  // the screen shown when the check began ("" without a window)
    bool walked = false;
    // Why a walk stopped before its end; empty when it went through.
    std::string walk_problem;
    std::vector<SelectorResult> results;  // every key of the profile, in order
    // Whether a test export ran (the OK and success buttons were tried).
    bool test_exported = false;
    // The checked profile with the nearest finds filled in.
    EditorProfile suggested = EditorProfile::built_in();
    // The keys the suggestion changes, in the profile's order.
    std::vector<ProfileChange> changes;
    // The walk made again with the suggestion: whether it passed, and its
    // report's problems when it did not. Empty when there was nothing to
    // walk again (no change, or no walk).
    std::optional<bool> mend_passed;
    std::string mend_problem;

    bool all_found() const;  // nothing missing or wrong, and a walk went through
    std::vector<std::string> missing_keys() const;  // missing or wrong
    // Keys a walk with a test export would have checked and this one did not.
    std::vector<std::string> unchecked_keys() const;
    // The suggestion as a profile file holds it: only the keys (and fields)
    // that differ from the built-in profile, so that it works by itself.
    nlohmann::ordered_json suggestion_document() const;
    // The report a person reads.
    std::string report() const;
};

// A test export: a tiny draft of the caller's own, already in the editor's
// drafts folder, exported (and the export moved into `output`) to see the OK
// button start a render, the success button close the dialog and the
// completion window close. The caller removes both afterwards.
struct TestExport {
    std::string draft;
    std::filesystem::path output;
    int timeout = 600;  // seconds for the render of a one-second draft
};

struct CheckOptions {
    // Walk through an export of this draft (open it, the export dialog and
    // both option lists; close the dialog; back to the home page).
    std::optional<std::string> walk_draft;
    // Draft names the home page may show, so that a draft title's changed
    // prefix is told apart from the draft's name.
    std::vector<std::string> known_drafts;
    // After the walk, export this draft of the check's own.
    std::optional<TestExport> test_export;
    // The editor's processes, found by its program: their top-level windows
    // are the candidates for a renamed main window.
    std::vector<std::uint32_t> editor_processes;
    // Texts of the run that a control may show (export paths, ...): never a
    // suggestion.
    std::vector<std::string> run_texts;
    // Walk again with the suggestion before calling it a mend.
    bool confirm_mend = true;
    // Pacing and log of the walk's controller; its profile is the checked one.
    ControllerOptions controller;
};

// Whether the editor shows its home page without any draft title as
// `profile` describes it (false on any other screen, or without a window).
// While drafts exist, that points at a changed title.
bool home_lacks_draft_titles(std::shared_ptr<automation::UiAutomation> automation,
                             const EditorProfile& profile);

// Checks `profile` against the editor seen through `automation`. Errors of
// the platform layer propagate; a walk that cannot go on records the key at
// fault and leaves the screens after it unchecked.
EditorCheck check_editor(std::shared_ptr<automation::UiAutomation> automation,
                         const EditorProfile& profile, const CheckOptions& options = {});

}  // namespace kestrum
