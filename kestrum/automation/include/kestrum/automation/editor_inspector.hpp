// The inspector: a dump of the editor's live control tree as the platform
// layer shows it (UI Automation on Windows, the simulator elsewhere), with
// each control's type, name, class name, full description, screen rectangle
// and depth, the editor's version where its program states one, and the
// screen the controller reads. What a user sends so that a profile can be
// mended after the editor changed its window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/automation/editor_profile.hpp"
#include "kestrum/automation/uia.hpp"

namespace kestrum {

// How much of the tree a dump holds.
struct InspectLimits {
    int max_depth = 16;       // levels below a top-level window
    int max_controls = 6000;  // controls in all
};

struct InspectedControl {
    std::string type;  // "Window", "Text", ... ("Other" for the rest)
    std::string name;
    std::string class_name;
    std::string description;
    std::optional<automation::ScreenRect> rectangle;
    int depth = 0;  // top-level windows: 1
    // The depth as the editor profile counts it: below the main window (its
    // children: 1), and below the export dialog for what lies in it.
    std::optional<int> depth_in_main_window;
    std::optional<int> depth_in_export_dialog;
    std::vector<InspectedControl> children;
    // Why the children are not listed: "" (they are), "depth", "count",
    // "other program" (a window of another program: only itself is listed).
    std::string children_left_out;
};

struct EditorInspection {
    std::string tool;            // "Tavrel 0.9.0", as the caller names itself
    std::string editor_version;  // "" when unknown
    std::string screen;          // "home", "edit", "pre_export" or "" (no editor window)
    std::string profile_source;
    int controls = 0;
    std::vector<InspectedControl> windows;  // the desktop's top-level windows
};

// Reads the tree below the desktop of `automation`. The editor's windows
// (those the profile names, and every window of the editor's processes, found
// by its program when `editor_processes` is given, else by the main window's
// name) are listed whole within `limits`; other programs' windows by
// themselves. Controls that vanish while they are read are left out.
EditorInspection inspect_editor(std::shared_ptr<automation::UiAutomation> automation,
                                const EditorProfile& profile, InspectLimits limits = {},
                                const std::vector<std::uint32_t>& editor_processes = {});

nlohmann::ordered_json to_json(const EditorInspection& inspection);
// An indented text form, one control per line.
std::string to_text(const EditorInspection& inspection);
// Writes the text form when the file ends in ".txt", else the JSON.
// kestrum::Error when it cannot be written.
void write_inspection(const EditorInspection& inspection, const std::filesystem::path& file);

}  // namespace kestrum
