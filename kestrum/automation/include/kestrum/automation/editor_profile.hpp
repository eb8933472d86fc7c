// The editor profile: everything the controller and the completion-dialog
// closer know of the editor's window (names, descriptions, class-name marks,
// option texts, control types, search depths), kept as data under stable
// keys. The built-in profile holds the values of the editor versions this
// tool was made for; a profile file overrides them key by key and field by
// field, so a name the editor changes in an update is mended with a file.
//
// The file is JSON:
//   {"format": 1,
//    "editor_versions": "free text",
//    "selectors": {"export.path_label": {"description": "ExportPath"}, ...}}
// Each selector is an object whose fields are those of its built-in entry:
// "type" (a control type, "Window", "Text", ...), one of "name",
// "description" or "class_name" (the text it is matched on), "names" (a list
// of names, any of which matches), "depth" (levels below where the search
// starts), "index" (the n-th match, from 1), "texts" (an option list's texts
// by the value the tool knows them as).
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/automation/uia.hpp"
#include "kestrum/exceptions.hpp"

namespace kestrum {

// The profile format this build reads and writes.
inline constexpr int kEditorProfileFormat = 1;

// A profile that cannot be used; the message names the file and the key,
// field or line at fault.
class EditorProfileError : public ValueError {
  public:
    using ValueError::ValueError;
};

// What a selector is matched on.
enum class MatchOn { name, description, class_name };

// How one control (or, for the class-name marks, one window property) is
// looked for.
struct Selector {
    std::optional<automation::ControlType> type;  // nothing: the key tests no type
    MatchOn match_on = MatchOn::description;
    std::string text;                // the name, description or class-name mark
    std::vector<std::string> names;  // for keys matched on any of several names
    std::optional<int> depth;        // levels below the search's start
    std::optional<int> index;        // the n-th match, counted from 1
    // Option texts by the value the tool knows them as ("1080P" -> what the
    // editor's list shows for it).
    std::vector<std::pair<std::string, std::string>> texts;

    // The depth, or `fallback` for keys without one.
    int depth_or(int fallback) const { return depth.value_or(fallback); }
    // The text shown for `value` (the value itself when the list lacks it).
    std::string text_for(std::string_view value) const;
};

// The stable keys, in the order the profile lists them.
namespace profile_keys {
inline constexpr const char* main_window = "main.window";
inline constexpr const char* home_class = "main.home_class";
inline constexpr const char* edit_class = "main.edit_class";
inline constexpr const char* draft_title_prefix = "home.draft_title_prefix";
inline constexpr const char* export_button = "edit.export_button";
inline constexpr const char* close_button = "edit.close_button";
inline constexpr const char* export_dialog = "export.dialog";
inline constexpr const char* path_label = "export.path_label";
inline constexpr const char* settings_group = "export.settings_group";
inline constexpr const char* resolution_list = "export.resolution_list";
inline constexpr const char* framerate_list = "export.framerate_list";
inline constexpr const char* resolution_options = "export.resolution_options";
inline constexpr const char* framerate_options = "export.framerate_options";
inline constexpr const char* ok_button = "export.ok_button";
inline constexpr const char* success_button = "export.success_button";
inline constexpr const char* closer_windows = "closer.window_names";
inline constexpr const char* closer_buttons = "closer.button_names";
}  // namespace profile_keys

class EditorProfile {
  public:
    // The values of the editor versions this tool was made for.
    static const EditorProfile& built_in();

    // Every key, in the profile's order.
    static const std::vector<std::string>& keys();

    // The selector of `key`; std::out_of_range for a key the profile lacks.
    const Selector& at(std::string_view key) const;
    Selector& at(std::string_view key);

    // Where the profile came from: "内置" or the file's path.
    const std::string& source() const { return source_; }
    void set_source(std::string source) { source_ = std::move(source); }
    const std::string& editor_versions() const { return editor_versions_; }
    void set_editor_versions(std::string versions) { editor_versions_ = std::move(versions); }

    // Applies a profile document over this one, key by key and field by
    // field; `origin` names the document in messages. EditorProfileError
    // when anything in it is wrong (nothing is applied then).
    void apply(const nlohmann::ordered_json& document, const std::string& origin);

    // The whole profile as a document `apply` reads back.
    nlohmann::ordered_json to_json() const;
    // The document `apply` reads to turn `base` into this profile: only the
    // keys, and within them the fields (and option texts), that differ.
    nlohmann::ordered_json difference_from(const EditorProfile& base) const;

  private:
    std::string source_ = "内置";
    std::string editor_versions_;
    std::vector<std::pair<std::string, Selector>> entries_;
};

// The built-in profile overridden by the file at `path`. EditorProfileError
// when the file cannot be read, is not JSON (the message gives the line and
// column) or is refused by apply.
EditorProfile load_editor_profile(const std::filesystem::path& path);

// The selector field that holds the text a key is matched on: "name",
// "description" or "class_name".
std::string_view match_field(MatchOn on);

// The control type named as UI Automation names it ("Window", "Text", ...).
std::optional<automation::ControlType> control_type_from_name(std::string_view name);

}  // namespace kestrum
