// The inspector.
#include "kestrum/automation/editor_inspector.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

using automation::Element;
using automation::ElementPtr;
using json = nlohmann::ordered_json;

namespace {

// One Reader serves the whole inspection, so count adds up across windows and max_controls bounds
// the total, not each window's share.
struct Reader {
    InspectLimits limits;
    int count = 0;
    std::string dialog_type, dialog_name;  // the export dialog, as the profile names it

    // Reads one control; nothing when it vanished while being read.
    std::optional<InspectedControl> read(Element& element, int depth) {
        // The count grows only after all five reads succeed, so a control that vanishes midway
        // leaves no half-filled record and uses up none of the limit. Exceptions other than
        // ControlNotFound pass through to the caller.
        InspectedControl c;
        try {
            c.type = automation::control_type_name(element.control_type());
            c.name = element.name();
            c.class_name = element.class_name();
            c.description = element.full_description();
            c.rectangle = element.bounding_rectangle();
        } catch (const automation::ControlNotFound&) {
            return std::nullopt;
        }
        c.depth = depth;
        ++count;
        return c;
    }

    // Walks depth first. The depths already stored in `into` must be set before the call, because
    // each child's depths are derived from them.
    void read_children(Element& element, InspectedControl& into) {
        // With max_depth 3, a control at depth 3 is still listed but its children are not. The
        // mark is set only when there are children to miss, so a leaf at the limit reads as
        // complete.
        if (into.depth >= limits.max_depth) {
            if (has_children(element)) into.children_left_out = "depth";
            return;
        }
        std::vector<ElementPtr> children;
        try {
            children = element.children();
        } catch (const automation::ControlNotFound&) {
            return;
        }
        for (const ElementPtr& child : children) {
            if (!child) continue;
            // Checked before each child, so the parent whose listing was cut short carries the
            // mark. As the recursion unwinds, an ancestor with a further child to read meets the
            // same test and is marked too, while one that was on its last child is not.
            if (count >= limits.max_controls) {
                into.children_left_out = "count";
                return;
            }
            auto read_child = read(*child, into.depth + 1);
            if (!read_child) continue;
            // Depths run from 0 at the main window itself: its direct children get 1, their
            // children 2. Controls under a window without this depth get none.
            if (into.depth_in_main_window)
                read_child->depth_in_main_window = *into.depth_in_main_window + 1;
            // Once inside the export dialog the depth only counts on, so a nested control of the
            // same type and name does not restart it at 0. A dialog is recognised only beneath the
            // main window, by exact type and name.
            if (into.depth_in_export_dialog)
                read_child->depth_in_export_dialog = *into.depth_in_export_dialog + 1;
            else if (read_child->type == dialog_type && read_child->name == dialog_name &&
                     into.depth_in_main_window)
                read_child->depth_in_export_dialog = 0;
            // The subtree must be read before the next line moves read_child away.
            read_children(*child, *read_child);
            into.children.push_back(std::move(*read_child));
        }
    }

    // Fetches the full child list just to test it for emptiness; an element that vanished counts
    // as having no children.
    static bool has_children(Element& element) {
        try {
            return !element.children().empty();
        } catch (const automation::ControlNotFound&) {
            return false;
        }
    }
};

std::string screen_name(std::optional<AppStatus> status) {
    return status ? std::string(to_string(*status)) : std::string();
}

// A missing rectangle becomes JSON null, so the key stays present, unlike the optional depths in
// control_json, whose keys are left out.
json rect_json(const std::optional<automation::ScreenRect>& r) {
    if (!r) return nullptr;
    return json{{"left", r->left}, {"top", r->top}, {"right", r->right}, {"bottom", r->bottom}};
}

// The json type here is ordered_json, so members appear in the file in the order they are
// assigned. "children" is written even when empty.
json control_json(const InspectedControl& c) {
    json j = json::object();
    j["type"] = c.type;
    j["name"] = c.name;
    j["class_name"] = c.class_name;
    j["description"] = c.description;
    j["rectangle"] = rect_json(c.rectangle);
    j["depth"] = c.depth;
    if (c.depth_in_main_window) j["depth_in_main_window"] = *c.depth_in_main_window;
    if (c.depth_in_export_dialog) j["depth_in_export_dialog"] = *c.depth_in_export_dialog;
    if (!c.children_left_out.empty()) j["children_left_out"] = c.children_left_out;
    json children = json::array();
    for (const auto& child : c.children) children.push_back(control_json(child));
    j["children"] = std::move(children);
    return j;
}

// Needs a depth of at least 1: a depth of 0 would turn the -1 into a huge unsigned length. Windows
// at depth 1 get no indent, and a control at depth 3 gets four blanks.
void control_text(const InspectedControl& c, std::string& out) {
    out += std::string(static_cast<size_t>(c.depth - 1) * 2, ' ');
    out += c.type;
    out += fmt::format(" name=\"{}\" class=\"{}\" description=\"{}\"", c.name, c.class_name,
                       c.description);
    // Prints the corner and then the size: left 100 and right 400 give a width of 300.
    if (c.rectangle)
        out += fmt::format(" [{},{} {}x{}]", c.rectangle->left, c.rectangle->top,
                           c.rectangle->right - c.rectangle->left,
                           c.rectangle->bottom - c.rectangle->top);
    // At most one relative depth is shown and the dialog's wins. A depth of 0 is skipped, so the
    // export dialog itself shows its depth in the main window instead.
    if (c.depth_in_export_dialog && *c.depth_in_export_dialog > 0)
        out += fmt::format(" 〔导出窗口内深度 {}〕", *c.depth_in_export_dialog);
    else if (c.depth_in_main_window && *c.depth_in_main_window > 0)
        out += fmt::format(" 〔主窗口内深度 {}〕", *c.depth_in_main_window);
    if (!c.children_left_out.empty()) out += fmt::format(" (下级未列出：{})", c.children_left_out);
    out += '\n';
    for (const auto& child : c.children) control_text(child, out);
}

}  // namespace

// Without an automation object the result carries just the profile source, with no windows. The
// tool and editor_version members are not filled in here.
EditorInspection inspect_editor(std::shared_ptr<automation::UiAutomation> automation,
                                const EditorProfile& profile, InspectLimits limits,
                                const std::vector<std::uint32_t>& editor_processes) {
    EditorInspection result;
    result.profile_source = profile.source();
    if (!automation) return result;
    result.screen = screen_name(editor_screen(automation, profile));

    // If the desktop's children cannot be listed, this stays empty and the inspection still
    // returns, with no windows and a count of 0.
    std::vector<ElementPtr> windows;
    try {
        windows = automation->desktop()->children();
    } catch (const automation::ControlNotFound&) {
    }
    // The editor's processes: found by its program, else that of a window
    // bearing its main window's name.
    const Selector& main = profile.at(profile_keys::main_window);
    const Selector& closer = profile.at(profile_keys::closer_windows);
    // Processes passed by the caller take precedence. The fallback stops at the first window
    // bearing the main window's name, even if that window yields no process id; a window that
    // vanishes during the search is passed over.
    std::vector<std::uint32_t> editor = editor_processes;
    if (editor.empty()) {
        for (const ElementPtr& w : windows) {
            try {
                if (!w || w->name() != main.text) continue;
                if (auto pid = w->process_id()) editor.push_back(*pid);
                break;
            } catch (const automation::ControlNotFound&) {
            }
        }
    }
    // Both class marks are lowered once here and compared below with lowered class names, so
    // letter case does not matter.
    const std::string home = unicode_lower(profile.at(profile_keys::home_class).text);
    const std::string edit = unicode_lower(profile.at(profile_keys::edit_class).text);
    const Selector& dialog = profile.at(profile_keys::export_dialog);
    Reader reader{limits, 0, {}, {}};
    reader.dialog_type = dialog.type ? automation::control_type_name(*dialog.type) : "";
    reader.dialog_name = dialog.text;
    for (const ElementPtr& w : windows) {
        if (!w) continue;
        // Top-level windows start at depth 1 and are read without testing max_controls, so every
        // window still present is listed even after the limit has stopped the reading of children.
        auto window = reader.read(*w, 1);
        if (!window) continue;
        bool editors =
            window->name == main.text ||
            std::find(closer.names.begin(), closer.names.end(), window->name) != closer.names.end();
        // The process is asked for only when the name has not settled the matter and there are
        // processes to compare with.
        if (!editors && !editor.empty()) {
            try {
                const auto pid = w->process_id();
                editors = pid && std::find(editor.begin(), editor.end(), *pid) != editor.end();
            } catch (const automation::ControlNotFound&) {
            }
        }
        // The main window (under its name, or the editor's window of a
        // page's class) counts depths as the profile does.
        const std::string class_name = unicode_lower(window->class_name);
        // The empty checks matter because an empty mark is found in any class name and would make
        // every editor window a main window.
        if (editors && (window->name == main.text ||
                        (!home.empty() && class_name.find(home) != std::string::npos) ||
                        (!edit.empty() && class_name.find(edit) != std::string::npos)))
            window->depth_in_main_window = 0;
        // Other programs' windows are listed by their own properties, but their contents are left
        // unread and only marked as present.
        if (editors)
            reader.read_children(*w, *window);
        else if (Reader::has_children(*w))
            window->children_left_out = "other program";
        result.windows.push_back(std::move(*window));
    }
    // Includes the top-level windows themselves, those of other programs too.
    result.controls = reader.count;
    return result;
}

// An unknown screen or version stays an empty string here, whereas to_text puts words in its
// place.
json to_json(const EditorInspection& inspection) {
    json j = json::object();
    j["tool"] = inspection.tool;
    j["editor_version"] = inspection.editor_version;
    j["screen"] = inspection.screen;
    j["profile"] = inspection.profile_source;
    j["controls"] = inspection.controls;
    json windows = json::array();
    for (const auto& w : inspection.windows) windows.push_back(control_json(w));
    j["windows"] = std::move(windows);
    return j;
}

std::string to_text(const EditorInspection& inspection) {
    std::string out;
    out += fmt::format("工具：{}\n", inspection.tool);
    out += fmt::format("剪映版本：{}\n",
                       inspection.editor_version.empty() ? "未知" : inspection.editor_version);
    out += fmt::format("当前界面：{}\n",
                       inspection.screen.empty() ? "未找到剪映窗口" : inspection.screen);
    out += fmt::format("编辑器配置：{}\n", inspection.profile_source);
    out += fmt::format("控件数：{}\n\n", inspection.controls);
    for (const auto& w : inspection.windows) control_text(w, out);
    return out;
}

// The extension is lowered first, so ".TXT" also selects the text form; any other extension, or
// none, gives JSON.
void write_inspection(const EditorInspection& inspection, const std::filesystem::path& file) {
    const std::string extension = unicode_lower(path_to_utf8(file.extension()));
    const std::string data =
        extension == ".txt" ? to_text(inspection) : to_json(inspection).dump(2) + "\n";
    // Whatever the write throws is turned into an Error that names the file. The data is built
    // before this block, so failures while building it are not reworded.
    try {
        write_file_atomically(file, data);
    } catch (const std::exception& e) {
        throw Error(fmt::format("无法写入界面结构文件 {}：{}", path_to_utf8(file), e.what()));
    }
}

}  // namespace kestrum
