// The self-check's walk: each step clicks a control the way an export does
// and checks the effect that shows it is the right one.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "editor_checker.hpp"
#include "kestrum/util.hpp"

namespace kestrum::check {

using automation::ControlType;
using State = SelectorResult::State;
namespace keys = profile_keys;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The words people call a window's close button.
const std::vector<std::string>& close_words() {
    static const std::vector<std::string> words = {"关闭", "Close", "×"};
    return words;
}

// What `after` holds that `before` did not (the same name, description
// and depth count as the same control).
std::vector<Candidate> appeared(const std::vector<Candidate>& before,
                                std::vector<Candidate> after) {
    std::vector<Candidate> left = before;
    std::vector<Candidate> out;
    for (Candidate& c : after) {
        auto same = std::find_if(left.begin(), left.end(), [&c](const Candidate& b) {
            return b.name == c.name && b.description == c.description && b.depth == c.depth;
        });
        if (same != left.end())
            left.erase(same);
        else
            out.push_back(std::move(c));
    }
    return out;
}

// Whether `window` holds a control of `s` found by description at its depth.
bool holds_control(const Control& window, const Selector& s, bool exact = false) {
    const int depth = s.depth_or(2);
    return window.find(*s.type, ControlFinder::desc_matcher(s.text, depth, exact), depth).exists();
}

}  // namespace

void Checker::walk(const std::string& draft) {
    out_.walked = true;
    std::string step = "连接剪映窗口";
    try {
        auto controller = walker();
        step = "关闭导出窗口";
        if (look().dialog) close_dialog();
        step = "回到首页";
        back_home();
        Control home = walked_window();
        found(keys::home_class, "home");
        check_home(home, draft);
        step = "打开草稿";
        open_draft(draft);
        step = "打开导出窗口";
        Control dialog = open_export_dialog();
        check_export(dialog);
        for (bool resolution : {true, false}) {
            step = resolution ? "打开分辨率下拉框" : "打开帧率下拉框";
            try_list(dialog, resolution);
        }
        step = "关闭导出窗口";
        close_dialog();
        step = "回到首页";
        back_home();
        if (options_.test_export) {
            step = "试导出";
            test_export(*options_.test_export);
        }
    } catch (const WalkStop& stop) {
        walk_stopped(step, stop.why);
    } catch (const MissingControl& e) {
        SelectorResult& r = result(e.key());
        if (r.state != State::missing && r.state != State::wrong)
            missing(e.key().c_str(), "", std::nullopt, fmt::format("{}：{}", step, e.what()));
        walk_stopped(step, e.what());
    } catch (const Error& e) {
        walk_stopped(step, e.what());
    }
}

// A walk that could not go on: the screens after the step are unchecked,
// and the editor is brought back to its home page where it can be.
void Checker::walk_stopped(const std::string& step, const std::string& why) {
    out_.walk_problem = fmt::format("走查在“{}”一步停止：{}", step, why);
    try {
        auto controller = walker();
        controller->close_export_dialog();
        controller->switch_to_home();
    } catch (const std::exception&) {
    }
}

// A page's window whose class holds neither mark after a step that should
// have shown `page`: the mark changed; the walk goes on with the class.
void Checker::mend_class(AppStatus page) {
    const Look now = look();
    if (!now.window || now.page) return;
    const Selector& main = tried(keys::main_window);
    Control named =
        Control::desktop(automation_).find_by_name(*main.type, main.text, main.depth_or(1));
    if (named.exists()) page_class_changed(named, page);
}

// The tile opens the draft's edit window (its class shows the edit mark).
void Checker::open_draft(const std::string& draft) {
    try {
        walker()->open_draft(draft);
    } catch (const MissingControl& e) {
        if (e.key() != keys::home_class) throw;
        mend_class(AppStatus::edit);
        if (!look().page) throw;
    }
    const Look now = look();
    if (now.page != AppStatus::edit || now.dialog) {
        effect_failed(keys::draft_title_prefix, "home", "没有打开编辑窗口（仍在首页）");
        throw WalkStop{"点击草稿后没有打开编辑窗口"};
    }
    found(keys::draft_title_prefix, "home", "点击草稿后打开了编辑窗口");
    found(keys::edit_class, "edit", "打开草稿后窗口类名含编辑窗口标记");
    Control edit = walked_window();
    check_edit(edit);
}

// The export button opens a window inside the main one that holds the
// dialog's own controls (the path label, the OK button).
Control Checker::open_export_dialog() {
    auto controller = walker();
    controller->open_export_dialog();
    Control window = walked_window();
    const Selector& d = tried(keys::export_dialog);
    Control dialog = window.find_by_name(*d.type, d.text, d.depth_or(1));
    const Selector& label = tried(keys::path_label);
    const Selector& ok = tried(keys::ok_button);
    auto holds_own = [&](const Control& w) {
        return holds_control(w, label) || holds_control(w, ok, /*exact=*/true);
    };
    if (dialog.exists() && holds_own(dialog)) {
        found(keys::export_button, "edit", "点击后打开了导出窗口");
        found(keys::export_dialog, "pre_export", "点击导出按钮后出现，其中有导出窗口的控件");
        return dialog;
    }
    // A window of another name holding the dialog's controls: the dialog
    // renamed. Any other window that opened is not the dialog.
    std::vector<ElementPtr> inside;
    try {
        inside = window.element() ? window.element()->children() : inside;
    } catch (const automation::ControlNotFound&) {
    }
    for (const ElementPtr& w : inside) {
        try {
            if (!w || w->control_type() != *d.type) continue;
            Control candidate = Control::wrap(automation_, w);
            if (!holds_own(candidate)) continue;
            const std::string name = w->name();
            found(keys::export_button, "edit", fmt::format("点击后打开了窗口 \"{}\"", name));
            missing(keys::export_dialog, "pre_export", NearestFind{"Window", name, 1, std::nullopt},
                    "点击导出按钮后打开的窗口，其中有导出路径框与导出按钮");
            return candidate;
        } catch (const automation::ControlNotFound&) {
        }
    }
    const SelectorResult& r = result(keys::export_button);
    const bool suggested = r.state == State::missing;
    effect_failed(keys::export_button, "edit", "没有打开导出窗口", std::nullopt,
                  "其他同类控件点击后可能做别的事，不作建议");
    if (!suggested && dialog.exists())
        missing(keys::export_dialog, "pre_export", std::nullopt, "该窗口中没有导出窗口的控件");
    throw WalkStop{"点击导出按钮后没有打开导出窗口"};
}

// A list's click brings up its options; choosing the value it shows leaves
// it showing that value.
void Checker::try_list(Control& dialog, bool resolution) {
    const char* list_key = resolution ? keys::resolution_list : keys::framerate_list;
    const char* options_key = resolution ? keys::resolution_options : keys::framerate_options;
    const Selector& opts = tried(options_key);
    const int depth = opts.depth_or(2);
    // Only what the click brings up counts as an option.
    const std::vector<Candidate> before =
        collect(*dialog.element(), opts.type, MatchOn::name, depth);
    auto controller = walker();
    controller->open_option_list(resolution);
    const std::vector<Candidate> options =
        appeared(before, collect(*dialog.element(), opts.type, MatchOn::name, depth));
    if (options.empty()) {
        effect_failed(list_key, "pre_export", "没有出现选项");
        throw WalkStop{resolution ? "点击分辨率下拉框后没有出现选项"
                                  : "点击帧率下拉框后没有出现选项"};
    }
    found(list_key, "pre_export", fmt::format("点击后出现了 {} 个选项", options.size()));
    check_options(options, resolution);

    // The list, as the controller finds it: below the settings group.
    const Selector& list = tried(list_key);
    const int list_depth = list.depth_or(2);
    const Selector& group = tried(keys::settings_group);
    auto shown = [&]() -> std::string {
        Control settings = dialog.find(
            *group.type, ControlFinder::class_name_matcher(group.text, group.depth_or(1)),
            group.depth_or(1));
        Control c = settings.find(*list.type, ControlFinder::desc_matcher(list.text, list_depth),
                                  list_depth);
        try {
            return c.exists() ? c.name() : std::string();
        } catch (const automation::ControlNotFound&) {
            return {};
        }
    };
    const std::string value = shown();
    if (value.empty()) throw WalkStop{"读不出下拉框中所示的值"};
    if (!walker()->keep_option(resolution)) {
        SelectorResult& r = result(options_key);
        r.note += (r.note.empty() ? "" : "；") +
                  fmt::format("列表中没有框中所示的值 \"{}\" 的选项", value);
        if (r.state == State::found || r.state == State::not_checked) {
            r.state = State::missing;
            r.screen = "pre_export";
        }
        throw WalkStop{fmt::format("无法选回框中所示的值 \"{}\"", value)};
    }
    const std::string after = shown();
    if (after != value) {
        SelectorResult& r = result(options_key);
        r.state = State::wrong;
        r.screen = "pre_export";
        r.effect = fmt::format("选回 \"{}\" 后框中显示 \"{}\"", value, after);
        return;
    }
    found(options_key, "pre_export", fmt::format("选回框中所示的 \"{}\" 后仍显示它", value));
}

// Escape closes the export dialog.
void Checker::close_dialog() {
    walker()->close_export_dialog();
    if (look().dialog) throw WalkStop{"按 Esc 后导出窗口没有关闭"};
    const SelectorResult& r = result(keys::export_dialog);
    if (r.state != State::not_checked)
        found(keys::export_dialog, "pre_export", r.effect.empty() ? "按 Esc 后关闭" : r.effect);
}

// The close button brings back the home page.
void Checker::back_home() {
    Look now = look();
    if (!now.window) throw WalkStop{"没有找到剪映窗口"};
    if (!now.page) {
        mend_class(AppStatus::edit);
        now = look();
        if (!now.page) throw WalkStop{"看不出剪映显示的是哪一页"};
    }
    if (now.page == AppStatus::home) return;
    walker()->switch_to_home();
    now = look();
    if (!now.page) {
        mend_class(AppStatus::home);
        now = look();
    }
    if (now.page == AppStatus::home) {
        found(keys::close_button, "edit", "点击后回到了首页");
        found(keys::home_class, "home", "回到首页后窗口类名含首页标记");
        return;
    }
    // Not the close button. A control of the same kind that is called close
    // is tried; no other is clicked (it could minimise or maximise).
    const Selector& close = tried(keys::close_button);
    Control window = walked_window();
    std::optional<NearestFind> near;
    for (int index = 1; index <= 16; ++index) {
        Control c = window.find_by_class_name(*close.type, close.text, close.depth_or(1), index);
        if (!c.exists()) break;
        if (index == close.index.value_or(1)) continue;
        std::string name;
        try {
            name = c.name();
        } catch (const automation::ControlNotFound&) {
            continue;
        }
        const auto& words = close_words();
        if (std::find(words.begin(), words.end(), name) == words.end()) continue;
        near = NearestFind{"Group", close.text, close.depth_or(1), index};
        break;
    }
    effect_failed(keys::close_button, "edit", "没有回到首页（仍在编辑窗口）", near,
                  near ? "同类控件中名为关闭的那个" : "同类控件中没有名为关闭的，不作建议");
    if (!near) throw WalkStop{"点击关闭按钮后没有回到首页"};
    walker()->switch_to_home();
    if (look().page != AppStatus::home) {
        effect_failed(keys::close_button, "edit", "没有回到首页（仍在编辑窗口）");
        throw WalkStop{"点击关闭按钮后没有回到首页"};
    }
    result(keys::close_button).note += fmt::format("；第 {} 个点击后回到了首页", *near->index);
}

// Exports the check's own draft: the OK button starts a render, the success
// button appears and closes the dialog, the completion window closes.
void Checker::test_export(const TestExport& t) {
    out_.test_exported = true;
    static std::atomic<int> exports{0};
    // Each test export into a place of its own below the caller's folder.
    const fs::path into = t.output / fmt::format("{}", ++exports);
    ExportDraftOptions how;
    how.timeout = t.timeout;
    try {
        walker()->export_draft(t.draft, into, how);
        found(keys::ok_button, "pre_export", "点击后开始了导出");
        found(keys::success_button, "pre_export", "导出完成后出现，点击后关闭了导出窗口");
    } catch (const DraftNotFound&) {
        throw;
    } catch (const Error& e) {
        const auto* control = dynamic_cast<const MissingControl*>(&e);
        if (control && control->key() != keys::ok_button && control->key() != keys::success_button)
            throw;
        if (!look().dialog) {
            // The "OK" closed the dialog without a render: the nearest
            // control of its kind that no other key names, which the walk
            // made again with the suggestion tries.
            Exclusions rule = exclusions(keys::ok_button);
            rule.exact.push_back(sel(keys::ok_button).text);
            auto near = best_of(sel(keys::ok_button).text, ok_candidates_, 2, rule);
            effect_failed(keys::ok_button, "pre_export", "导出窗口关闭了，没有开始导出", near,
                          near ? "" : "没有同类、文字相近且未被其他键占用的控件可作建议");
            throw WalkStop{e.what()};
        }
        // A render took the OK button's place; one still there did not start.
        Control dialog = walker()->app();
        if (holds_control(dialog, tried(keys::ok_button), /*exact=*/true)) {
            effect_failed(keys::ok_button, "pre_export", "没有开始导出（导出按钮仍在）");
            throw WalkStop{e.what()};
        }
        found(keys::ok_button, "pre_export", "点击后开始了导出");
        if (!success_by_suggestion(t.draft)) throw WalkStop{e.what()};
    }
    close_completion_window();
    back_home();
}

// The render is over and the dialog shows no success button of the
// profile's: the nearest control of its kind is suggested and clicked; it
// is the one when the dialog closes. The render's file (named after the
// check's own draft) is removed.
bool Checker::success_by_suggestion(const std::string& draft) {
    Control dialog = walker()->app();
    const Selector& label = tried(keys::path_label);
    Control path_label = dialog.find(
        *label.type, ControlFinder::desc_matcher(label.text, label.depth_or(2)), label.depth_or(2));
    std::optional<fs::path> written;
    try {
        if (auto field = path_label.exists() ? path_label.next_sibling() : std::nullopt)
            written = automation::path_from_utf8(field->full_description());
    } catch (const automation::ControlNotFound&) {
    }
    const Selector& done = sel(keys::success_button);
    auto near = nearest(*dialog.element(), keys::success_button, done.depth_or(2));
    missing(keys::success_button, "pre_export", near,
            near ? "导出已完成，导出窗口中的这个控件最接近"
                 : "导出已完成，导出窗口中没有同类、文字相近且未被其他键占用的控件");
    bool closed = false;
    if (near) {
        const Selector& s = tried(keys::success_button);
        const int depth = s.depth_or(2);
        Control button = dialog.find(*s.type, ControlFinder::desc_matcher(s.text, depth), depth);
        if (button.exists()) {
            button.click(automation::PointerMotion::jump);
            Clock& clock = automation_->clock();
            const auto until = clock.now() + 3s;
            while (look().dialog && clock.now() < until) clock.sleep_for(250ms);
            closed = !look().dialog;
        }
        if (closed)
            found(keys::success_button, "pre_export", "点击后关闭了导出窗口");
        else
            effect_failed(keys::success_button, "pre_export", "导出窗口没有关闭");
    }
    // Only the file or folder of the check's own draft, never anything else.
    if (written && automation::path_to_utf8(written->filename()).rfind(draft, 0) == 0) {
        std::error_code ec;
        fs::remove_all(*written, ec);
    }
    return closed;
}

// The completion window of the editor, if one shows: closed by its button
// (or by Escape when it has none) as the export's closer does.
void Checker::close_completion_window() {
    Clock& clock = automation_->clock();
    const auto until = clock.now() + 3s;
    std::optional<Control> window;
    for (;;) {
        Control desktop = Control::desktop(automation_);
        window = check_closer(desktop);
        if (window || clock.now() >= until) break;
        clock.sleep_for(250ms);
    }
    if (!window) {
        for (const char* key : {keys::closer_windows, keys::closer_buttons})
            if (result(key).state == State::not_checked)
                result(key).note = "试导出后没有出现导出完成的弹窗";
        return;
    }
    const Selector& buttons = tried(keys::closer_buttons);
    bool clicked = false;
    for (const std::string& name : buttons.names) {
        Control button = window->find_by_name(*buttons.type, name, 32);
        if (!button.exists()) continue;
        button.click(automation::PointerMotion::jump);
        clicked = true;
        break;
    }
    if (!clicked) window->send_escape();
    const auto closing = clock.now() + 3s;
    while (window->exists() && clock.now() < closing) clock.sleep_for(250ms);
    if (window->exists()) {
        SelectorResult& r = result(clicked ? keys::closer_buttons : keys::closer_windows);
        if (r.state != State::missing) {
            r.state = State::wrong;
            r.effect = clicked ? "点击后弹窗没有关闭" : "按 Esc 后弹窗没有关闭";
        }
        return;
    }
    found(keys::closer_windows, "desktop", "导出后出现，已关闭");
    if (clicked) found(keys::closer_buttons, "desktop", "点击后关闭了导出完成的弹窗");
}

}  // namespace kestrum::check
