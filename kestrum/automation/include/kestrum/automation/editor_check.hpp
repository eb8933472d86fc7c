// The self-check: looks for every selector of the editor profile on the
// screen the editor shows (or, walking, on each screen of an export up to the
// export dialog and its option lists, without exporting) and, for each one
// missing, names what was found nearest: the same control type, the most
// similar text, at the same depth or close to it. From the nearest finds it
// proposes a profile for the user to review.
#pragma once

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
};

struct SelectorResult {
    enum class State { found, missing, not_checked };
    std::string key;
    std::string screen;  // where it was looked for: "home", "edit", "pre_export", "desktop"
    State state = State::not_checked;
    std::string looked_for;  // what the profile says, readable
    std::optional<NearestFind> nearest;
    std::string note;  // why it was not checked, or more about a missing one
};

struct EditorCheck {
    std::string profile_source;
    std::string screen;  // the screen shown when the check began ("" without a window)
    bool walked = false;
    // Why a walk stopped before its end; empty when it went through.
    std::string walk_problem;
    std::vector<SelectorResult> results;  // every key of the profile, in order
    // The checked profile with the nearest finds filled in.
    EditorProfile suggested = EditorProfile::built_in();

    bool all_found() const;  // nothing missing, and a walk went through
    std::vector<std::string> missing_keys() const;
    // The report a person reads.
    std::string report() const;
};

struct CheckOptions {
    // Walk through an export of this draft (open it, the export dialog and
    // both option lists; close the dialog; back to the home page).
    std::optional<std::string> walk_draft;
    // Draft names the home page may show, so that a draft title's changed
    // prefix is told apart from the draft's name.
    std::vector<std::string> known_drafts;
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
