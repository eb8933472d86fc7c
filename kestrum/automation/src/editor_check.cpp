// The self-check.
#include "kestrum/automation/editor_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "kestrum/util.hpp"

namespace kestrum {

using automation::Control;
using automation::ControlType;
using automation::Element;
using automation::ElementPtr;
namespace keys = profile_keys;
using State = SelectorResult::State;

namespace {

std::string read_field(Element& e, MatchOn on) {
    switch (on) {
        case MatchOn::name:
            return e.name();
        case MatchOn::class_name:
            return e.class_name();
        case MatchOn::description:
            break;
    }
    return e.full_description();
}

std::string field_word(MatchOn on) {
    switch (on) {
        case MatchOn::name:
            return "名称";
        case MatchOn::class_name:
            return "类名";
        case MatchOn::description:
            break;
    }
    return "描述";
}

std::string type_of(const Selector& s) {
    return s.type ? automation::control_type_name(*s.type) : "窗口";
}

bool holds(std::string_view text, std::string_view part) {
    return unicode_lower(text).find(unicode_lower(part)) != std::string::npos;
}

bool ends_with(std::string_view text, std::string_view end) {
    return !end.empty() && text.size() > end.size() &&
           text.substr(text.size() - end.size()) == end;
}

struct Candidate {
    std::string type;
    std::string text;
    int depth = 0;
};

// Controls of `type` below `root` down to `max_depth`, with the text they
// would be matched on; vanished ones are skipped.
void collect(Element& root, const std::optional<ControlType>& type, MatchOn on, int max_depth,
             std::vector<Candidate>& out, int depth = 0) {
    if (depth >= max_depth) return;
    std::vector<ElementPtr> children;
    try {
        children = root.children();
    } catch (const automation::ControlNotFound&) {
        return;
    }
    for (const ElementPtr& child : children) {
        if (!child) continue;
        try {
            const ControlType t = child->control_type();
            if (!type || t == *type)
                out.push_back({automation::control_type_name(t), read_field(*child, on), depth + 1});
        } catch (const automation::ControlNotFound&) {
            continue;
        }
        collect(*child, type, on, max_depth, out, depth + 1);
    }
}

// The candidate nearest to `wanted`: most code points in common, then the
// smallest edit distance, then the nearest to `depth`. Only candidates
// sharing at least half of the wanted text count; those in `exclude` do not.
std::optional<NearestFind> best_of(const std::string& wanted,
                                   const std::vector<Candidate>& candidates, int depth,
                                   const std::vector<std::string>& exclude = {}) {
    const size_t wanted_length = text_distance(wanted, "");
    std::optional<NearestFind> best;
    size_t best_common = 0, best_distance = 0;
    int best_shift = 0;
    for (const Candidate& c : candidates) {
        if (c.text.empty()) continue;
        if (std::find(exclude.begin(), exclude.end(), c.text) != exclude.end()) continue;
        const size_t common = common_subsequence(wanted, c.text);
        if (common * 2 < wanted_length || common == 0) continue;
        const size_t distance = text_distance(wanted, c.text);
        const int shift = std::abs(c.depth - depth);
        const bool better = !best || common > best_common ||
                            (common == best_common &&
                             (distance < best_distance ||
                              (distance == best_distance && shift < best_shift)));
        if (better) {
            best = NearestFind{c.type, c.text, c.depth};
            best_common = common;
            best_distance = distance;
            best_shift = shift;
        }
    }
    return best;
}

// The nearest control to what `s` looks for below `root`, down to two
// levels past its depth; a name in `strip` ending a candidate's text is cut
// off first (a draft title's draft name).
std::optional<NearestFind> nearest(Element& root, const Selector& s, int depth,
                                   const std::vector<std::string>& strip = {}) {
    std::vector<Candidate> candidates;
    collect(root, s.type, s.match_on, depth + 2, candidates);
    for (Candidate& c : candidates) {
        for (const std::string& name : strip) {
            if (ends_with(c.text, name)) {
                c.text.resize(c.text.size() - name.size());
                break;
            }
        }
    }
    return best_of(s.text, candidates, depth);
}

// A draft title of any draft below the main window.
Control any_draft_title(const Control& window, const EditorProfile& profile) {
    const Selector& s = profile.at(keys::draft_title_prefix);
    const int depth = s.depth_or(2);
    const std::string prefix = unicode_lower(s.text);
    return window.find(
        *s.type,
        [prefix, depth](Element& e, int at) {
            return at == depth && unicode_lower(e.full_description()).rfind(prefix, 0) == 0;
        },
        depth);
}

class Checker {
  public:
    Checker(std::shared_ptr<automation::UiAutomation> automation, const EditorProfile& profile,
            const CheckOptions& options, EditorCheck& out)
        : automation_(std::move(automation)), profile_(profile), options_(options), out_(out) {
        drafts_ = options.known_drafts;
        if (options.walk_draft) drafts_.push_back(*options.walk_draft);
        out_.profile_source = profile.source();
        out_.suggested = profile;
        for (const std::string& key : EditorProfile::keys()) {
            SelectorResult r;
            r.key = key;
            r.looked_for = looked_for(key);
            out_.results.push_back(std::move(r));
        }
    }

    void run() {
        check_shown();
        if (options_.walk_draft) walk(*options_.walk_draft);
        for (SelectorResult& r : out_.results) {
            if (r.state != State::not_checked || !r.note.empty()) continue;
            r.note = not_checked_note(r.key);
        }
    }

  private:
    const Selector& sel(const char* key) const { return profile_.at(key); }

    SelectorResult& result(const std::string& key) {
        for (SelectorResult& r : out_.results)
            if (r.key == key) return r;
        throw std::out_of_range(key);
    }

    std::string looked_for(const std::string& key) const {
        const Selector& s = profile_.at(key);
        std::string what;
        if (key == keys::home_class || key == keys::edit_class)
            return fmt::format("主窗口类名含 \"{}\"", s.text);
        if (!s.texts.empty()) {
            std::vector<std::string> shown;
            for (const auto& [v, t] : s.texts) shown.push_back(fmt::format("\"{}\"", t));
            what = fmt::format("{} 描述含 {}", type_of(s), fmt::join(shown, " / "));
        } else if (!s.names.empty()) {
            std::vector<std::string> names;
            for (const auto& n : s.names) names.push_back(fmt::format("\"{}\"", n));
            what = fmt::format("{} 名称为 {}", type_of(s), fmt::join(names, " / "));
        } else {
            what = fmt::format("{} {}{} \"{}\"", type_of(s), field_word(s.match_on),
                               key == keys::ok_button || key == keys::main_window ||
                                       key == keys::export_dialog || key == keys::close_button
                                   ? "为"
                                   : key == keys::draft_title_prefix ? "以此开头"
                                                                     : "含",
                               s.text);
        }
        if (s.depth) what += fmt::format("，深度 {}", *s.depth);
        if (s.index) what += fmt::format("，第 {} 个", *s.index);
        return what;
    }

    static std::string not_checked_note(const std::string& key) {
        if (key == keys::home_class || key == keys::draft_title_prefix) return "在首页检查";
        if (key == keys::edit_class || key == keys::export_button || key == keys::close_button)
            return "在编辑窗口检查";
        if (key == keys::resolution_options || key == keys::framerate_options)
            return "打开下拉框后检查（--walk）";
        if (key == keys::success_button) return "导出完成后才出现";
        if (key == keys::closer_windows || key == keys::closer_buttons)
            return "导出完成的弹窗出现时检查";
        return "在导出窗口检查";
    }

    void found(const char* key, const std::string& screen) {
        SelectorResult& r = result(key);
        if (r.state == State::missing) return;
        r.state = State::found;
        r.screen = screen;
        r.note.clear();
    }

    void missing(const char* key, const std::string& screen, std::optional<NearestFind> near,
                 std::string note = {}) {
        SelectorResult& r = result(key);
        if (r.state == State::missing) return;
        r.state = State::missing;
        r.screen = screen;
        r.nearest = near;
        r.note = std::move(note);
        if (!near) return;
        Selector& s = out_.suggested.at(key);
        if (!s.names.empty()) {  // a list of names: the find is one more
            if (std::find(s.names.begin(), s.names.end(), near->text) == s.names.end())
                s.names.push_back(near->text);
            return;
        }
        s.text = near->text;
        if (s.depth && near->depth != *s.depth) s.depth = near->depth;
    }

    // A Text (or whatever the key's type is) found the controller's way:
    // the description at the key's depth, exactly or contained.
    bool check_text(Control& root, const char* key, const std::string& screen, bool exact,
                    const std::string& suffix = {}) {
        const Selector& s = sel(key);
        const int depth = s.depth_or(2);
        const std::string wanted = s.text + suffix;
        Control c = root.find(*s.type, ControlFinder::desc_matcher(wanted, depth, exact), depth);
        if (c.exists()) {
            found(key, screen);
            return true;
        }
        std::vector<std::string> strip = drafts_;
        if (!suffix.empty()) strip.insert(strip.begin(), suffix);
        missing(key, screen, nearest(*root.element(), s, depth, strip));
        return false;
    }

    // The screen shown when the check begins (its name goes into the report).
    void check_shown() {
        Control desktop = Control::desktop(automation_);
        const Selector& main = sel(keys::main_window);
        auto seen = std::make_shared<AppStatus>(AppStatus::home);
        Control window = desktop.find(*main.type, main_window_matcher(profile_, seen),
                                      main.depth_or(1));
        check_closer(desktop);
        if (!window.exists()) {
            Control named = desktop.find_by_name(*main.type, main.text, main.depth_or(1));
            if (named.exists()) {
                // The window is there under its name, its class name has
                // neither mark: which one changed cannot be told.
                found(keys::main_window, "desktop");
                const std::string class_name = named.class_name();
                const std::string note = fmt::format("主窗口的类名为 \"{}\"", class_name);
                missing(keys::home_class, "desktop", std::nullopt, note);
                missing(keys::edit_class, "desktop", std::nullopt, note);
                return;
            }
            missing(keys::main_window, "desktop",
                    nearest(*desktop.element(), main, main.depth_or(1)));
            return;
        }
        found(keys::main_window, "desktop");
        const Selector& d = sel(keys::export_dialog);
        Control dialog = window.find_by_name(*d.type, d.text, d.depth_or(1));
        if (dialog.exists()) {
            out_.screen = to_string(AppStatus::pre_export);
            found(keys::export_dialog, "pre_export");
            check_export(dialog);
            return;
        }
        out_.screen = to_string(*seen);
        if (*seen == AppStatus::home) {
            found(keys::home_class, "home");
            check_home(window, std::nullopt);
        } else {
            found(keys::edit_class, "edit");
            check_edit(window);
        }
    }

    void check_home(Control& window, const std::optional<std::string>& draft) {
        const char* key = keys::draft_title_prefix;
        if (draft) {
            check_text(window, key, "home", /*exact=*/true, *draft);
            return;
        }
        const Selector& s = sel(key);
        const int depth = s.depth_or(2);
        if (any_draft_title(window, profile_).exists()) {
            found(key, "home");
            return;
        }
        auto near = nearest(*window.element(), s, depth, drafts_);
        if (near || !drafts_.empty())
            missing(key, "home", near);
        else
            result(key).note = "首页没有草稿";
    }

    void check_edit(Control& window) {
        check_text(window, keys::export_button, "edit", /*exact=*/false);
        const Selector& close = sel(keys::close_button);
        const int depth = close.depth_or(1);
        if (window.find_by_class_name(*close.type, close.text, depth, close.index.value_or(1))
                .exists()) {
            found(keys::close_button, "edit");
        } else {
            missing(keys::close_button, "edit", nearest(*window.element(), close, depth),
                    fmt::format("需要至少 {} 个这样的控件", close.index.value_or(1)));
        }
        // An export dialog under another name: a window inside the main one.
        const Selector& d = sel(keys::export_dialog);
        if (auto near = nearest(*window.element(), d, d.depth_or(1)))
            missing(keys::export_dialog, "edit", near, "主窗口中有一个名称不同的窗口");
    }

    void check_export(Control& dialog) {
        if (check_text(dialog, keys::path_label, "pre_export", /*exact=*/false)) {
            const Selector& s = sel(keys::path_label);
            Control label = dialog.find(*s.type, ControlFinder::desc_matcher(s.text, s.depth_or(2)),
                                        s.depth_or(2));
            if (!label.next_sibling())
                missing(keys::path_label, "pre_export", std::nullopt, "其后没有显示路径的控件");
        }
        const Selector& g = sel(keys::settings_group);
        const int group_depth = g.depth_or(1);
        Control group = dialog.find(*g.type, ControlFinder::class_name_matcher(g.text, group_depth),
                                    group_depth);
        if (group.exists()) {
            found(keys::settings_group, "pre_export");
            check_text(group, keys::resolution_list, "pre_export", false);
            check_text(group, keys::framerate_list, "pre_export", false);
        } else {
            missing(keys::settings_group, "pre_export",
                    nearest(*dialog.element(), g, group_depth));
        }
        check_text(dialog, keys::ok_button, "pre_export", /*exact=*/true);
        const Selector& done = sel(keys::success_button);
        if (dialog.find(*done.type, ControlFinder::desc_matcher(done.text, done.depth_or(2)),
                        done.depth_or(2))
                .exists())
            found(keys::success_button, "pre_export");
    }

    // The option texts of one list, with its options shown.
    void check_options(Control& dialog, bool resolution) {
        const char* key = resolution ? keys::resolution_options : keys::framerate_options;
        const Selector& s = sel(key);
        const int depth = s.depth_or(2);
        std::vector<std::string> matched, absent;
        for (const auto& [v, shown] : s.texts) {
            Control c = dialog.find(*s.type, ControlFinder::desc_matcher(shown, depth), depth);
            if (c.exists())
                matched.push_back(shown);
            else
                absent.push_back(v);
        }
        if (absent.empty()) {
            found(key, "pre_export");
            return;
        }
        // Each missing text's nearest option: its name when its description
        // holds the name (what the list shows), else its description.
        std::vector<std::string> notes;
        std::optional<NearestFind> first;
        Selector& suggested = out_.suggested.at(key);
        std::vector<Candidate> options;
        collect_options(*dialog.element(), s, depth, options);
        for (const std::string& v : absent) {
            const std::string shown = s.text_for(v);
            const std::optional<NearestFind> best = best_of(shown, options, depth, matched);
            if (best) {
                for (auto& [value, text] : suggested.texts)
                    if (value == v) text = best->text;
                notes.push_back(fmt::format("\"{}\" → \"{}\"", shown, best->text));
                matched.push_back(best->text);
                if (!first) first = best;
            } else {
                notes.push_back(fmt::format("\"{}\" 无相近的选项", shown));
            }
        }
        SelectorResult& r = result(key);
        if (r.state == State::missing) return;
        r.state = State::missing;
        r.screen = "pre_export";
        r.nearest = first;
        r.note = fmt::format("选项：{}", fmt::join(notes, "；"));
    }

    static void collect_options(Element& root, const Selector& s, int depth,
                                std::vector<Candidate>& out) {
        std::vector<Candidate> names, descriptions;
        collect(root, s.type, MatchOn::name, depth, names);
        collect(root, s.type, MatchOn::description, depth, descriptions);
        for (size_t i = 0; i < names.size() && i < descriptions.size(); ++i) {
            if (names[i].depth != depth) continue;
            const bool shows_name =
                !names[i].text.empty() && holds(descriptions[i].text, names[i].text);
            out.push_back(shows_name ? names[i] : descriptions[i]);
        }
    }

    // The completion window: another top-level window of the editor.
    void check_closer(Control& desktop) {
        const Selector& windows = sel(keys::closer_windows);
        const Selector& main = sel(keys::main_window);
        std::optional<std::uint32_t> editor_process;
        std::vector<ElementPtr> tops;
        try {
            tops = desktop.element()->children();
            for (const ElementPtr& w : tops)
                if (w && w->name() == main.text && (editor_process = w->process_id())) break;
        } catch (const automation::ControlNotFound&) {
            return;
        }
        for (const ElementPtr& w : tops) {
            try {
                if (!w || w->control_type() != ControlType::window) continue;
                const std::string name = w->name();
                if (name == main.text) continue;
                const bool named = std::find(windows.names.begin(), windows.names.end(), name) !=
                                   windows.names.end();
                if (!named && (!editor_process || w->process_id() != editor_process)) continue;
                if (named)
                    found(keys::closer_windows, "desktop");
                else
                    missing(keys::closer_windows, "desktop", NearestFind{"Window", name, 1},
                            "剪映的另一个窗口");
                check_closer_button(*w);
            } catch (const automation::ControlNotFound&) {
            }
        }
    }

    void check_closer_button(Element& window) {
        const Selector& buttons = sel(keys::closer_buttons);
        std::vector<Candidate> all;
        collect(window, buttons.type, MatchOn::name, 32, all);
        for (const Candidate& c : all) {
            for (const std::string& n : buttons.names) {
                if (c.text == n || (c.depth == 1 && c.text.find(n) != std::string::npos)) {
                    found(keys::closer_buttons, "desktop");
                    return;
                }
            }
        }
        // A window without a button is closed by Escape; a button under
        // another name is worth naming.
        if (!all.empty())
            missing(keys::closer_buttons, "desktop",
                    NearestFind{all.front().type, all.front().text, all.front().depth},
                    "弹窗中的按钮名称不同（没有按钮时以 Esc 关闭）");
    }

    // The walk goes on with what it found so far: each step is taken with the
    // suggested profile, so that one walk finds every change of an update,
    // screen after screen.
    std::unique_ptr<JianyingController> walker() const {
        ControllerOptions o = options_.controller;
        o.profile = std::make_shared<EditorProfile>(out_.suggested);
        return std::make_unique<JianyingController>(automation_, o);
    }

    Control walked_window() const {
        const Selector& main = out_.suggested.at(keys::main_window);
        return Control::desktop(automation_)
            .find(*main.type, main_window_matcher(out_.suggested, std::make_shared<AppStatus>()),
                  main.depth_or(1));
    }

    void walk(const std::string& draft) {
        out_.walked = true;
        std::string step = "连接剪映窗口";
        try {
            auto controller = walker();
            step = "关闭导出窗口";
            controller->close_export_dialog();
            step = "回到首页";
            controller->switch_to_home();
            Control home = walked_window();
            found(keys::home_class, "home");
            check_home(home, draft);
            step = "打开草稿";
            walker()->open_draft(draft);
            Control edit = walked_window();
            found(keys::edit_class, "edit");
            check_edit(edit);
            step = "打开导出窗口";
            controller = walker();
            controller->open_export_dialog();
            Control dialog = controller->app();
            found(keys::export_dialog, "pre_export");
            check_export(dialog);
            for (bool resolution : {true, false}) {
                step = resolution ? "打开分辨率下拉框" : "打开帧率下拉框";
                walker()->open_option_list(resolution);
                check_options(dialog, resolution);
                walker()->keep_option(resolution);
            }
            step = "关闭导出窗口";
            controller = walker();
            controller->close_export_dialog();
            step = "回到首页";
            controller->switch_to_home();
        } catch (const MissingControl& e) {
            if (result(e.key()).state != State::missing)
                missing(e.key().c_str(), "", std::nullopt, fmt::format("{}：{}", step, e.what()));
            walk_stopped(step, e.what());
        } catch (const Error& e) {
            walk_stopped(step, e.what());
        }
    }

    // A walk that could not go on: the screens after the step are unchecked,
    // and the editor is brought back to its home page where it can be.
    void walk_stopped(const std::string& step, const std::string& why) {
        out_.walk_problem = fmt::format("走查在“{}”一步停止：{}", step, why);
        try {
            auto controller = walker();
            controller->close_export_dialog();
            controller->switch_to_home();
        } catch (const std::exception&) {
        }
    }

    std::shared_ptr<automation::UiAutomation> automation_;
    const EditorProfile& profile_;
    const CheckOptions& options_;
    EditorCheck& out_;
    std::vector<std::string> drafts_;  // names a draft title may end in
};

}  // namespace

bool EditorCheck::all_found() const {
    return missing_keys().empty() && walk_problem.empty();
}

std::vector<std::string> EditorCheck::missing_keys() const {
    std::vector<std::string> out;
    for (const auto& r : results)
        if (r.state == State::missing) out.push_back(r.key);
    return out;
}

std::string EditorCheck::report() const {
    std::string out = fmt::format("剪映界面自检（编辑器配置：{}）\n", profile_source);
    out += fmt::format("检查开始时的界面：{}\n", screen.empty() ? "未找到剪映窗口" : screen);
    for (const auto& r : results) {
        const char* mark = r.state == State::found     ? "✅"
                           : r.state == State::missing ? "❌"
                                                       : "➖";
        out += fmt::format("{} {}：{}", mark, r.key, r.looked_for);
        if (r.state == State::found) out += "，已找到";
        if (r.state == State::missing) {
            out += "，未找到";
            if (r.nearest)
                out += fmt::format("；最接近：{} \"{}\"（深度 {}）", r.nearest->type, r.nearest->text,
                                   r.nearest->depth);
        }
        if (!r.note.empty()) out += fmt::format("（{}）", r.note);
        out += '\n';
    }
    if (!walk_problem.empty()) out += walk_problem + "\n";
    const std::vector<std::string> keys = missing_keys();
    if (keys.empty()) {
        out += walked ? "全部找到：这一版剪映与编辑器配置相符。\n"
                      : "当前界面的控件全部找到。加 --walk 草稿名 可走查导出的每个界面。\n";
    } else {
        out += fmt::format("需要修改的键：{}\n", fmt::join(keys, ", "));
        out += "用 --suggest-profile 文件 写出填入最接近值的配置，核对后以 --editor-profile "
               "文件 使用，或放到配置文件夹中的 editor_profile.json。\n";
    }
    return out;
}

bool home_lacks_draft_titles(std::shared_ptr<automation::UiAutomation> automation,
                             const EditorProfile& profile) {
    const Selector& main = profile.at(keys::main_window);
    auto seen = std::make_shared<AppStatus>(AppStatus::edit);
    Control window = Control::desktop(std::move(automation))
                         .find(*main.type, main_window_matcher(profile, seen), main.depth_or(1));
    if (!window.exists() || *seen != AppStatus::home) return false;
    const Selector& dialog = profile.at(keys::export_dialog);
    if (window.find_by_name(*dialog.type, dialog.text, dialog.depth_or(1)).exists()) return false;
    return !any_draft_title(window, profile).exists();
}

EditorCheck check_editor(std::shared_ptr<automation::UiAutomation> automation,
                         const EditorProfile& profile, const CheckOptions& options) {
    EditorCheck check;
    Checker(std::move(automation), profile, options, check).run();
    return check;
}

}  // namespace kestrum
