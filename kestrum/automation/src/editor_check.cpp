// The self-check: what it sees on each screen, and its entry point.
#include "kestrum/automation/editor_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "editor_checker.hpp"
#include "kestrum/util.hpp"

namespace kestrum {
namespace check {

using automation::ControlType;
using State = SelectorResult::State;
namespace keys = profile_keys;

namespace {

// The match is strict: a text equal to the name alone fails, so cutting the name off a match
// leaves a non-empty prefix. An empty name matches nothing.
bool ends_with(std::string_view text, std::string_view end) {
    return !end.empty() && text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// Looks for one control at exactly the profile's depth (2 when unset) whose lowercased description
// starts with the lowercased prefix; what follows the prefix is not looked at. The selector must
// have a type, since it is dereferenced here.
Control any_draft_title(const Control& window, const EditorProfile& profile) {
    const Selector& s = profile.at(keys::draft_title_prefix);
    const int depth = s.depth_or(2);
    const std::string prefix = unicode_lower(s.text);
    return window.find(
        *s.type,
        [prefix, depth](Element& e, int at) {
            // rfind from position 0 can only match at the start, so a prefix further inside the
            // description does not count.
            return at == depth && unicode_lower(e.full_description()).rfind(prefix, 0) == 0;
        },
        depth);
}

// Prepares one row per key before anything is looked at, because result() only finds rows and
// never adds them. The rows follow the order of EditorProfile::keys().
Checker::Checker(std::shared_ptr<automation::UiAutomation> automation, const EditorProfile& profile,
                 const CheckOptions& options, EditorCheck& out)
    : automation_(std::move(automation)), profile_(profile), options_(options), out_(out) {
    // Drafts named for the walk or the test export join the known ones. exclusions() keeps their
    // names out of suggestions, and check_home() uses them to recognise titles.
    drafts_ = options.known_drafts;
    if (options.walk_draft) drafts_.push_back(*options.walk_draft);
    if (options.test_export) drafts_.push_back(options.test_export->draft);
    run_texts_ = options.run_texts;
    out_.profile_source = profile.source();
    // Suggestions start as a full copy of the profile, so a key without a find keeps its own
    // selector and check_editor() can compare the two.
    out_.suggested = profile;
    for (const std::string& key : EditorProfile::keys()) {
        SelectorResult r;
        r.key = key;
        r.looked_for = check::describe_selector(profile, key);
        out_.results.push_back(std::move(r));
    }
}

// The screen as it stands is checked first, then the optional walk. The notes come last because
// they go only to keys that neither step reached.
void Checker::run() {
    check_shown();
    if (options_.walk_draft) walk(*options_.walk_draft);
    for (SelectorResult& r : out_.results) {
        // A key can be unchecked and already have a reason, as when check_home() finds no drafts
        // to judge by. That note is kept.
        if (r.state != State::not_checked || !r.note.empty()) continue;
        r.note = not_checked_note(r.key);
    }
}

// Returns a reference into out_.results, which would dangle if a row were added while it is held.
// An unknown key throws.
SelectorResult& Checker::result(const std::string& key) {
    for (SelectorResult& r : out_.results)
        if (r.key == key) return r;
    throw std::out_of_range(key);
}

// Tells the user where a key would have been checked. A key not named here falls through to the
// export window's note, so a new key for another screen needs its own case.
std::string Checker::not_checked_note(const std::string& key) {
    if (key == keys::home_class || key == keys::draft_title_prefix) return "在首页检查";
    if (key == keys::edit_class || key == keys::export_button || key == keys::close_button)
        return "在编辑窗口检查";
    if (key == keys::resolution_options || key == keys::framerate_options)
        return "打开下拉框后检查（--walk）";
    if (key == keys::success_button) return "导出完成后才出现（--test-export 试导出时检查）";
    if (key == keys::closer_windows || key == keys::closer_buttons)
        return "导出完成的弹窗出现时检查（--test-export）";
    return "在导出窗口检查";
}

// Verdicts only get worse: a key already wrong or missing is not turned back to found. Repeated
// finds update the screen, and an empty effect leaves the earlier one in place.
void Checker::found(const char* key, const std::string& screen, const std::string& effect) {
    SelectorResult& r = result(key);
    if (r.state == State::wrong) return;
    if (r.state == State::missing) {
        // A suggestion that the walk tried and that worked.
        if (!effect.empty() && r.nearest) r.effect = effect;
        return;
    }
    r.state = State::found;
    r.screen = screen;
    r.note.clear();
    if (!effect.empty()) r.effect = effect;
}

// Writes a find into the suggested profile, which look() and walker() work from afterwards. The
// profile under check is not touched.
void Checker::suggest(const char* key, const NearestFind& near) {
    Selector& s = out_.suggested.at(key);
    if (!s.names.empty()) {  // a list of names: the find is one more
        if (std::find(s.names.begin(), s.names.end(), near.text) == s.names.end())
            s.names.push_back(near.text);
        return;
    }
    // Depth is replaced only when the selector sets one and the find differs, so depth 2 with a
    // find at 3 becomes 3. An index is kept unless the find brings its own, and best_of() brings
    // none.
    s.text = near.text;
    if (s.depth && near.depth != *s.depth) s.depth = near.depth;
    if (near.index) s.index = near.index;
}

// The first failure stands: later calls for a key already missing or wrong change neither the row
// nor the suggestion. A key marked found can still be lowered to missing, which check_export()
// relies on for the path label.
void Checker::missing(const char* key, const std::string& screen, std::optional<NearestFind> near,
                      std::string note) {
    SelectorResult& r = result(key);
    if (r.state == State::missing || r.state == State::wrong) return;
    r.state = State::missing;
    r.screen = screen;
    r.nearest = near;
    r.note = std::move(note);
    if (near) suggest(key, *near);
}

// For a control that was there but did something else when used. The outcome depends on whether
// the profile's own selector or a suggestion was being tried.
void Checker::effect_failed(const char* key, const std::string& screen, const std::string& happened,
                            std::optional<NearestFind> near, std::string why) {
    SelectorResult& r = result(key);
    // Drops whatever was suggested for this key and goes back to the profile's selector, so a
    // failed suggestion does not stay in the suggested profile. It must precede the suggest() call
    // below, which would otherwise be undone.
    out_.suggested.at(key) = sel(key);
    // The control that failed was a suggestion, so the key stays missing. Its nearest find is
    // withdrawn after the note has quoted its text, and the near passed in is not used.
    if (r.state == State::missing) {
        if (r.nearest)
            r.note = fmt::format("建议的 \"{}\" 点击后{}，不是这个控件", r.nearest->text, happened);
        r.nearest.reset();
        return;
    }
    r.state = State::wrong;
    r.screen = screen;
    r.effect = happened;
    r.nearest = near;
    r.note = std::move(why);
    if (near) suggest(key, *near);
}

// Gathers what a suggestion for this key must not be. Taken texts come from the suggested profile,
// so a text just suggested for one key is not offered to another.
Exclusions Checker::exclusions(const std::string& key, bool with_drafts) const {
    Exclusions e;
    e.taken = check::texts_of_other_keys(out_.suggested, key);
    e.run_texts = run_texts_;
    // check_home() leaves the names out: a control that carries a draft's name is just what it
    // searches for, and this rule would drop it.
    if (with_drafts) e.names = drafts_;
    return e;
}

// Searches two levels below the expected depth, so with depth 2 a control that moved down to 3 or
// 4 can still be suggested.
std::optional<NearestFind> Checker::nearest(Element& root, const char* key, int depth) const {
    const Selector& s = sel(key);
    return check::best_of(s.text, check::collect(root, s.type, s.match_on, depth + 2), depth,
                          exclusions(key));
}

// Returns true only when the profile's own selector matched. A suggestion still gives false, so
// callers do not go on with a control that the profile cannot find. The root must exist, because
// its element is dereferenced on a miss.
bool Checker::check_text(Control& root, const char* key, const std::string& screen, bool exact) {
    const Selector& s = sel(key);
    const int depth = s.depth_or(2);
    if (root.find(*s.type, ControlFinder::desc_matcher(s.text, depth, exact), depth).exists()) {
        found(key, screen);
        return true;
    }
    auto near = nearest(*root.element(), key, depth);
    missing(key, screen, near,
            near ? std::string() : "没有同类、文字相近且未被其他键占用的控件可作建议");
    return false;
}

// Reports the current screen using the suggested profile, so mends made earlier in the same run
// already apply. It records no verdicts.
Look Checker::look() const {
    Look l;
    const Selector& main = tried(keys::main_window);
    Control desktop = Control::desktop(automation_);
    // The matcher writes the page it recognised through this pointer. The starting value means
    // nothing until the window is known to exist.
    auto seen = std::make_shared<AppStatus>(AppStatus::home);
    Control window =
        desktop.find(*main.type, main_window_matcher(out_.suggested, seen), main.depth_or(1));
    if (window.exists()) {
        l.window = true;
        l.page = *seen;
        const Selector& d = tried(keys::export_dialog);
        l.dialog = window.find_by_name(*d.type, d.text, d.depth_or(1)).exists();
        return l;
    }
    // No window has a known page class, so the name alone is tried. A hit sets window and
    // class_name but leaves page at its default, so callers can tell an unknown page by the class
    // name.
    Control named = desktop.find_by_name(*main.type, main.text, main.depth_or(1));
    if (!named.exists()) return l;
    l.window = true;
    try {
        // The window can close between the search and this read; the class name then stays empty.
        l.class_name = named.class_name();
    } catch (const automation::ControlNotFound&) {
    }
    return l;
}

// Checks the screen that is open now, with the profile as given rather than the suggestions. It
// goes from the desktop inwards: completion window, main window, export dialog, then the page.
void Checker::check_shown() {
    Control desktop = Control::desktop(automation_);
    const Selector& main = sel(keys::main_window);
    auto seen = std::make_shared<AppStatus>(AppStatus::home);
    Control window =
        desktop.find(*main.type, main_window_matcher(profile_, seen), main.depth_or(1));
    // Done before the main window is judged, since a completion window is a top-level window of
    // its own and can be checked even when the main window is not recognised.
    check_closer(desktop);
    if (!window.exists()) {
        // A window with the right name but no known class means the name still holds and a page's
        // class mark has changed, so the blame goes to the page keys.
        Control named = desktop.find_by_name(*main.type, main.text, main.depth_or(1));
        if (named.exists()) {
            found(keys::main_window, "desktop");
            page_class_changed(named, std::nullopt);
            return;
        }
        suggest_main_window(desktop);
        return;
    }
    found(keys::main_window, "desktop");
    const Selector& d = sel(keys::export_dialog);
    Control dialog = window.find_by_name(*d.type, d.text, d.depth_or(1));
    // A walk sees each screen afresh, in the state an export meets it (an
    // export dialog left open after a render has no OK button, say).
    const bool walking = options_.walk_draft.has_value();
    // The dialog is looked for inside the main window and takes precedence over the page, whose
    // class still matches while the dialog is open.
    if (dialog.exists()) {
        out_.screen = to_string(AppStatus::pre_export);
        found(keys::export_dialog, "pre_export");
        if (!walking) check_export(dialog);
        return;
    }
    out_.screen = to_string(*seen);
    if (walking) return;
    if (*seen == AppStatus::home) {
        found(keys::home_class, "home");
        check_home(window, std::nullopt);
    } else {
        found(keys::edit_class, "edit");
        check_edit(window);
    }
}

// Works out which page's class mark changed and suggests a new one. When the caller does not know
// the page, its contents decide: a draft title means home, an export button means edit.
void Checker::page_class_changed(Control& window, std::optional<AppStatus> known) {
    std::string class_name;
    try {
        class_name = window.class_name();
    } catch (const automation::ControlNotFound&) {
        return;
    }
    std::optional<AppStatus> page = known;
    if (!page) {
        if (any_draft_title(window, out_.suggested).exists()) {
            page = AppStatus::home;
        } else {
            const Selector& b = tried(keys::export_button);
            const int depth = b.depth_or(2);
            if (window.find(*b.type, ControlFinder::desc_matcher(b.text, depth), depth).exists())
                page = AppStatus::edit;
        }
    }
    const std::string note = fmt::format("主窗口的类名为 \"{}\"", class_name);
    // With neither sign present the change cannot be pinned on one page, so both keys are reported
    // without a suggestion.
    if (!page) {
        missing(keys::home_class, "desktop", std::nullopt, note + "，看不出是首页还是编辑窗口");
        missing(keys::edit_class, "desktop", std::nullopt, note + "，看不出是首页还是编辑窗口");
        return;
    }
    const bool home = *page == AppStatus::home;
    const char* key = home ? keys::home_class : keys::edit_class;
    const std::string other = tried(home ? keys::edit_class : keys::home_class).text;
    const std::string mark = check::class_mark_of(class_name);
    // Pages are told apart by a mark held in the class name. If one mark contains the other, as
    // "Main" is contained in "MainEdit", a window of the longer class would fit both, so no
    // suggestion is made.
    if (check::holds(mark, other) || check::holds(other, mark)) {
        missing(key, home ? "home" : "edit", std::nullopt,
                note + "，与另一页的标记分不开，无法建议");
        return;
    }
    missing(key, home ? "home" : "edit", NearestFind{"类名", mark, 1, std::nullopt},
            note + (home ? "，窗口中有草稿" : "，窗口中有导出按钮"));
}

// Used when neither class nor name finds the main window. It takes the first top-level window of
// the expected type whose class holds a page mark, and suggests that window's name.
void Checker::suggest_main_window(Control& desktop) {
    const Selector& main = sel(keys::main_window);
    std::vector<ElementPtr> tops;
    try {
        tops = desktop.element()->children();
    } catch (const automation::ControlNotFound&) {
    }
    const std::string home = sel(keys::home_class).text, edit = sel(keys::edit_class).text;
    const auto& pids = options_.editor_processes;
    for (const ElementPtr& w : tops) {
        try {
            if (!w || w->control_type() != *main.type) continue;
            // With known process ids, windows of other processes and windows without an id are
            // passed over. With none given, the class mark alone decides.
            if (!pids.empty()) {
                const auto pid = w->process_id();
                if (!pid || std::find(pids.begin(), pids.end(), *pid) == pids.end()) continue;
            }
            const std::string class_name = w->class_name();
            if (!check::holds(class_name, home) && !check::holds(class_name, edit)) continue;
            missing(keys::main_window, "desktop", NearestFind{"Window", w->name(), 1, std::nullopt},
                    fmt::format("剪映的进程的顶层窗口，类名为 \"{}\"", class_name));
            return;
        } catch (const automation::ControlNotFound&) {
        }
    }
    missing(keys::main_window, "desktop", std::nullopt,
            pids.empty() ? "剪映的进程未找到，也没有类名含首页或编辑窗口标记的窗口"
                         : "剪映的进程没有类名含首页或编辑窗口标记的顶层窗口");
}

// Given a draft, its title must match in full as prefix plus name; without one, a single title
// with the right prefix is enough. On a miss, a new prefix is worked out from controls that end in
// a known draft name.
void Checker::check_home(Control& window, const std::optional<std::string>& draft) {
    const char* key = keys::draft_title_prefix;
    const Selector& s = sel(key);
    const int depth = s.depth_or(2);
    if (draft) {
        if (window.find(*s.type, ControlFinder::desc_matcher(s.text + *draft, depth, true), depth)
                .exists()) {
            found(key, "home");
            return;
        }
    } else if (any_draft_title(window, profile_).exists()) {
        found(key, "home");
        return;
    }
    // A draft title is a prefix and a draft's name: only controls ending
    // in a name of the drafts folder count, the name cut off.
    std::vector<Candidate> titles;
    // The candidate is copied so that its text can be cut while name and description stay whole.
    // With a draft "Trip", the text "Title:Trip" leaves "Title:", which is then compared with the
    // wanted prefix.
    for (Candidate c : check::collect(*window.element(), s.type, s.match_on, depth + 2)) {
        for (const std::string& name : drafts_) {
            if (!ends_with(c.text, name)) continue;
            c.text.resize(c.text.size() - name.size());
            titles.push_back(c);
            break;
        }
    }
    auto near = check::best_of(s.text, titles, depth, exclusions(key, false));
    // Without known drafts, an empty home page looks the same as a changed prefix. The key then
    // stays unchecked and only gets a note, which run() leaves alone.
    if (near || !drafts_.empty())
        missing(key, "home", near,
                near ? std::string() : "没有以草稿名结尾、前缀相近的控件可作建议");
    else
        result(key).note = "首页没有草稿";
}

void Checker::check_edit(Control& window) {
    check_text(window, keys::export_button, "edit", /*exact=*/false);
    const Selector& close = sel(keys::close_button);
    const int depth = close.depth_or(1);
    // This button is found by class and position, counting from 1. With index 2, a single control
    // of that class is not enough and the key is missing.
    if (window.find_by_class_name(*close.type, close.text, depth, close.index.value_or(1))
            .exists()) {
        found(keys::close_button, "edit");
    } else {
        missing(keys::close_button, "edit", nearest(*window.element(), keys::close_button, depth),
                fmt::format("需要至少 {} 个这样的控件", close.index.value_or(1)));
    }
}

// The path label comes first: the path it leads to joins run_texts_ before the later checks look
// for suggestions, so those cannot pick a control showing it.
void Checker::check_export(Control& dialog) {
    if (check_text(dialog, keys::path_label, "pre_export", /*exact=*/false)) {
        const Selector& s = sel(keys::path_label);
        Control label =
            dialog.find(*s.type, ControlFinder::desc_matcher(s.text, s.depth_or(2)), s.depth_or(2));
        std::optional<Control> field = label.next_sibling();
        if (!field) {
            // Lowers the key that check_text() just marked found: the label is only useful with
            // the path control beside it.
            missing(keys::path_label, "pre_export", std::nullopt, "其后没有显示路径的控件");
        } else {
            // The path the editor shows comes from the run: never a suggestion.
            try {
                const std::string path = field->full_description();
                if (!path.empty()) run_texts_.push_back(path);
            } catch (const automation::ControlNotFound&) {
            }
        }
    }
    const Selector& g = sel(keys::settings_group);
    const int group_depth = g.depth_or(1);
    Control group =
        dialog.find(*g.type, ControlFinder::class_name_matcher(g.text, group_depth), group_depth);
    // Both lists are looked for inside this group only. Without the group they get no verdict,
    // because their absence would say nothing about their own selectors.
    if (group.exists()) {
        found(keys::settings_group, "pre_export");
        check_list(group, keys::resolution_list, keys::resolution_options);
        check_list(group, keys::framerate_list, keys::framerate_options);
    } else {
        missing(keys::settings_group, "pre_export",
                nearest(*dialog.element(), keys::settings_group, group_depth));
    }
    // An exact match is asked for here, so a longer text that merely contains the button's text
    // does not pass.
    check_text(dialog, keys::ok_button, "pre_export", /*exact=*/true);
    const Selector& ok = sel(keys::ok_button);
    ok_candidates_ = check::collect(*dialog.element(), ok.type, ok.match_on, ok.depth_or(2) + 2);
    // A success button appears only once an export has finished, so its presence is recorded but
    // its absence is not reported as missing.
    const Selector& done = sel(keys::success_button);
    if (dialog
            .find(*done.type, ControlFinder::desc_matcher(done.text, done.depth_or(2)),
                  done.depth_or(2))
            .exists())
        found(keys::success_button, "pre_export");
}

// Checks a closed drop-down. When its text has changed, the value it shows helps to recognise it:
// a candidate's name must hold the text or value of one of the options.
void Checker::check_list(Control& group, const char* key, const char* options_key) {
    const Selector& s = sel(key);
    const int depth = s.depth_or(2);
    if (group.find(*s.type, ControlFinder::desc_matcher(s.text, depth), depth).exists()) {
        found(key, "pre_export");
        return;
    }
    std::vector<Candidate> lists;
    for (const Candidate& c : check::collect(*group.element(), s.type, s.match_on, depth + 2)) {
        // With an option value "30" shown as "30fps", a list named "30 FPS" still qualifies
        // through the value, as holds() ignores case but not spaces.
        for (const auto& [v, text] : tried(options_key).texts) {
            if (check::holds(c.name, text) || check::holds(c.name, v)) {
                lists.push_back(c);
                break;
            }
        }
    }
    auto near = check::best_of(s.text, lists, depth, exclusions(key));
    missing(key, "pre_export", near,
            near ? std::string() : "没有显示某个选项值、文字相近的控件可作建议");
}

// Compares an opened list with the profile's option texts. Each text should be held by exactly one
// option: none makes it absent, several make it ambiguous. A full match returns without touching
// the row.
void Checker::check_options(const std::vector<Candidate>& appeared, bool resolution) {
    const char* key = resolution ? keys::resolution_options : keys::framerate_options;
    const Selector& s = sel(key);
    // What each option shows: its name when its description holds it.
    std::vector<Candidate> options = appeared;
    for (Candidate& c : options)
        c.text = !c.name.empty() && check::holds(c.description, c.name) ? c.name : c.description;
    std::vector<std::string> absent, ambiguous;
    std::vector<bool> matched(options.size(), false);
    for (const auto& [v, shown] : s.texts) {
        int hits = 0;
        for (size_t i = 0; i < options.size(); ++i) {
            // Containment is what makes ambiguity possible: "30fps" is held by both "30fps" and
            // "130fps", giving two hits.
            if (!check::holds(options[i].description, shown)) continue;
            ++hits;
            matched[i] = true;
        }
        if (hits == 0) absent.push_back(v);
        if (hits > 1) ambiguous.push_back(shown);
    }
    std::vector<Candidate> unmatched;
    for (size_t i = 0; i < options.size(); ++i)
        if (!matched[i]) unmatched.push_back(options[i]);
    std::vector<std::string> notes;
    std::optional<NearestFind> first;
    Selector& suggested = out_.suggested.at(key);
    // Puts the new text into the suggested profile and notes old and new. The old one is read from
    // the profile under check, so it is still the original after the write. The first pair also
    // serves as the row's nearest find.
    auto take = [&](const std::string& v, const Candidate& c) {
        for (auto& [value, text] : suggested.texts)
            if (value == v) text = c.text;
        notes.push_back(fmt::format("\"{}\" → \"{}\"", s.text_for(v), c.text));
        if (!first) first = NearestFind{c.type, c.text, c.depth, std::nullopt};
    };
    // Elimination needs no likeness: if only "4K" is absent and only "2160P" is left over, they
    // are paired although best_of() would reject them for sharing no character.
    if (absent.size() == 1 && unmatched.size() == 1) {
        // The one value left and the one option left.
        take(absent.front(), unmatched.front());
    } else {
        Exclusions used;
        for (const std::string& v : absent) {
            const auto best = check::best_of(s.text_for(v), unmatched, s.depth_or(2), used);
            if (!best) {
                notes.push_back(fmt::format("\"{}\" 无相近的选项（列表中未对上的选项：{} 个）",
                                            s.text_for(v), unmatched.size() - used.exact.size()));
                continue;
            }
            take(v, Candidate{best->type, best->text, best->text, best->text, best->depth, {}});
            // An option given to one value is excluded for the next, so two absent values cannot
            // be mapped to the same text.
            used.exact.push_back(best->text);
        }
    }
    for (const std::string& text : ambiguous)
        notes.push_back(fmt::format("\"{}\" 对上了不止一个选项", text));
    // Options that the list has but the profile does not mention are no failure.
    if (absent.empty() && ambiguous.empty()) return;
    SelectorResult& r = result(key);
    if (r.state == State::missing || r.state == State::wrong) return;
    // Ambiguity outranks absence, since it could lead to a click on the wrong option. The row is
    // set directly because missing() would call suggest(), which writes the selector's single
    // text, while take() has already updated the option texts.
    r.state = ambiguous.empty() ? State::missing : State::wrong;
    r.screen = "pre_export";
    r.nearest = first;
    r.note = fmt::format("选项：{}", fmt::join(notes, "；"));
    if (!ambiguous.empty()) r.effect = "选项文字对上了不止一个选项，会点错";
}

// Looks for the window shown when an export completes, either by a listed name or as another
// window of the editor's processes. The first that fits is checked and returned; nothing is
// returned when none fits or the desktop cannot be read.
std::optional<Control> Checker::check_closer(Control& desktop) {
    const Selector& windows = sel(keys::closer_windows);
    const Selector& main = tried(keys::main_window);
    std::vector<std::uint32_t> editor = options_.editor_processes;
    std::vector<ElementPtr> tops;
    try {
        tops = desktop.element()->children();
        // Without given process ids, the id is taken from the first top-level window bearing the
        // main window's name. If that fails too, only listed names can match.
        if (editor.empty()) {
            for (const ElementPtr& w : tops) {
                if (!w || w->name() != main.text) continue;
                if (auto pid = w->process_id()) editor.push_back(*pid);
                break;
            }
        }
    } catch (const automation::ControlNotFound&) {
        return std::nullopt;
    }
    for (const ElementPtr& w : tops) {
        try {
            if (!w || w->control_type() != ControlType::window) continue;
            const std::string name = w->name();
            if (name == main.text) continue;
            // The main window under another name is no completion window.
            const std::string class_name = w->class_name();
            if (holds(class_name, tried(keys::home_class).text) ||
                holds(class_name, tried(keys::edit_class).text))
                continue;
            const bool named =
                std::find(windows.names.begin(), windows.names.end(), name) != windows.names.end();
            const auto pid = w->process_id();
            const bool editors =
                pid && std::find(editor.begin(), editor.end(), *pid) != editor.end();
            if (!named && !editors) continue;
            // A listed name confirms the key. An unlisted window of the editor's process is
            // reported as missing, and suggest() adds its name to the list instead of replacing
            // one.
            if (named)
                found(keys::closer_windows, "desktop");
            else
                missing(keys::closer_windows, "desktop",
                        NearestFind{"Window", name, 1, std::nullopt}, "剪映的另一个窗口");
            check_closer_button(*w);
            return Control::wrap(automation_, w);
        } catch (const automation::ControlNotFound&) {
        }
    }
    return std::nullopt;
}

// Direct children may merely contain a listed name, while deeper buttons must equal it. For
// "Close", a direct child "Close now" passes but the same button one level down does not.
void Checker::check_closer_button(Element& window) {
    const Selector& buttons = sel(keys::closer_buttons);
    const auto all = check::collect(window, buttons.type, MatchOn::name, 32);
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
                NearestFind{all.front().type, all.front().text, all.front().depth, std::nullopt},
                "弹窗中的按钮名称不同（没有按钮时以 Esc 关闭）");
}

// The controller gets its own copy of the suggested profile as it is now. Suggestions made later
// do not reach it, so a new walker is needed to try them.
std::unique_ptr<JianyingController> Checker::walker() const {
    ControllerOptions o = options_.controller;
    o.profile = std::make_shared<EditorProfile>(out_.suggested);
    return std::make_unique<JianyingController>(automation_, o);
}

// Finds the main window by the suggested profile and discards which page it shows. The result may
// not exist, so callers have to test it before use.
Control Checker::walked_window() const {
    const Selector& main = tried(keys::main_window);
    return Control::desktop(automation_)
        .find(*main.type, main_window_matcher(out_.suggested, std::make_shared<AppStatus>()),
              main.depth_or(1));
}

}  // namespace check

// Runs the check and lists what the suggestions would change. If confirmation is wanted, it checks
// again with the suggested profile and attaches the outcome.
EditorCheck check_editor(std::shared_ptr<automation::UiAutomation> automation,
                         const EditorProfile& profile, const CheckOptions& options) {
    EditorCheck check;
    check::Checker(automation, profile, options, check).run();
    check.changes = check::changes_between(profile, check);
    // A second pass makes sense only if something changed and the first pass really walked through
    // the editor.
    if (!check.changes.empty() && check.walked && options.confirm_mend) {
        // A suggestion is a mend only when the editor passes with it.
        CheckOptions again = options;
        // Limits the recursion to one extra pass; the other options are kept, so the second pass
        // does the same work as the first.
        again.confirm_mend = false;
        const EditorCheck second = check_editor(std::move(automation), check.suggested, again);
        check.mend_passed = second.all_found();
        if (!second.all_found()) check.mend_problem = check::problems_of(second);
        check::add_evidence(check.changes, second);
    }
    return check;
}

using automation::Control;
namespace keys = profile_keys;

// True only when the home page is open without an export dialog and shows no control with the
// draft title prefix. A home page without drafts gives true as well, so the result alone does not
// prove that the prefix changed.
bool home_lacks_draft_titles(std::shared_ptr<automation::UiAutomation> automation,
                             const EditorProfile& profile) {
    const Selector& main = profile.at(keys::main_window);
    // Starts at edit, so home can only come from the matcher having recognised that page.
    auto seen = std::make_shared<AppStatus>(AppStatus::edit);
    Control window = Control::desktop(std::move(automation))
                         .find(*main.type, main_window_matcher(profile, seen), main.depth_or(1));
    if (!window.exists() || *seen != AppStatus::home) return false;
    const Selector& dialog = profile.at(keys::export_dialog);
    if (window.find_by_name(*dialog.type, dialog.text, dialog.depth_or(1)).exists()) return false;
    return !check::any_draft_title(window, profile).exists();
}

}  // namespace kestrum
