// The self-check's report, its changes and the suggested profile file.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "editor_check_finds.hpp"
#include "kestrum/automation/editor_check.hpp"

namespace kestrum {

namespace keys = profile_keys;
using State = SelectorResult::State;

namespace {

// Description leaves the switch and shares the final return, so a value that matches no case also
// reads as 描述.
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

// A selector without a type reads as 窗口; the optional is dereferenced only once it is known to be
// set.
std::string type_of(const Selector& s) {
    return s.type ? automation::control_type_name(*s.type) : "窗口";
}

// The keys only a test export shows.
const std::vector<std::string>& export_keys() {
    // Built once, on the first call, and returned by reference afterwards. unchecked_keys relies
    // on this list to tell which finds need a click as proof.
    static const std::vector<std::string> all = {keys::ok_button, keys::success_button,
                                                 keys::closer_windows, keys::closer_buttons};
    return all;
}

}  // namespace

namespace check {

// The first form that applies wins: the two class marks, then a list of texts, then a list of
// names, then the single text with its field and way of matching. A selector holding both texts
// and names is therefore described by its texts alone.
std::string describe_selector(const EditorProfile& profile, const std::string& key) {
    const Selector& s = profile.at(key);
    std::string what;
    // Returns early, so a class mark never gets the depth or index suffix added at the end.
    if (key == keys::home_class || key == keys::edit_class)
        return fmt::format("主窗口类名含 \"{}\"", s.text);
    if (!s.texts.empty()) {
        std::vector<std::string> shown;
        // Only the text of each pair is shown; the value it belongs to is dropped.
        for (const auto& [v, t] : s.texts) shown.push_back(fmt::format("\"{}\"", t));
        what = fmt::format("{} 描述含 {}", type_of(s), fmt::join(shown, " / "));
    } else if (!s.names.empty()) {
        std::vector<std::string> names;
        for (const auto& n : s.names) names.push_back(fmt::format("\"{}\"", n));
        what = fmt::format("{} 名称为 {}", type_of(s), fmt::join(names, " / "));
    } else {
        // The verb follows the key, since the selector does not store how it is compared: four
        // keys read as equal (为), the draft title as a prefix (以此开头), the rest as contained (含).
        // With text X matched on the description at depth 2, ok_button ends in 描述为 "X"，深度 2, while
        // path_label would say 描述含 "X"，深度 2.
        what = fmt::format("{} {}{} \"{}\"", type_of(s), field_word(s.match_on),
                           key == keys::ok_button || key == keys::main_window ||
                                   key == keys::export_dialog || key == keys::close_button
                               ? "为"
                           : key == keys::draft_title_prefix ? "以此开头"
                                                             : "含",
                           s.text);
    }
    // Depth and index appear only when the selector sets them; a default applied elsewhere through
    // depth_or is not shown.
    if (s.depth) what += fmt::format("，深度 {}", *s.depth);
    if (s.index) what += fmt::format("，第 {} 个", *s.index);
    return what;
}

std::vector<ProfileChange> changes_between(const EditorProfile& checked, const EditorCheck& check) {
    std::vector<ProfileChange> out;
    // The document is const, and a const lookup in nlohmann json must not name an absent member,
    // so difference_from has to supply "selectors" even when nothing differs.
    const nlohmann::ordered_json differ = check.suggested.difference_from(checked);
    // Walking the profile's key list gives the changes that order, whatever order the difference
    // document or the results have.
    for (const std::string& key : EditorProfile::keys()) {
        if (!differ["selectors"].contains(key)) continue;
        ProfileChange c;
        c.key = key;
        c.before = describe_selector(checked, key);
        c.after = describe_selector(check.suggested, key);
        for (const SelectorResult& r : check.results) {
            if (r.key != key) continue;
            // What a click did outranks the note. Without a break, the last result of a key would
            // win; with no result, the evidence stays empty and the report leaves out its
            // parenthesis.
            c.evidence = !r.effect.empty() ? r.effect : r.note;
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Gives an empty string when no key is missing or wrong and the walk did not stop.
std::string problems_of(const EditorCheck& check) {
    std::vector<std::string> parts;
    const std::vector<std::string> keys = check.missing_keys();
    if (!keys.empty()) parts.push_back(fmt::format("仍不相符的键：{}", fmt::join(keys, ", ")));
    if (!check.walk_problem.empty()) parts.push_back(check.walk_problem);
    return fmt::format("{}", fmt::join(parts, "；"));
}

void add_evidence(std::vector<ProfileChange>& changes, const EditorCheck& again) {
    for (ProfileChange& c : changes) {
        for (const SelectorResult& r : again.results) {
            // A key that was not found again keeps the evidence it already had from
            // changes_between.
            if (r.key != c.key || r.state != State::found) continue;
            // What its click did; a control the walk only looks at was seen.
            c.evidence = !r.effect.empty() ? r.effect : "用新的值再次走查时找到了它";
        }
    }
}

}  // namespace check

// Keys left unchecked do not count against this; only missing or wrong ones and a stopped walk do.
bool EditorCheck::all_found() const {
    return missing_keys().empty() && walk_problem.empty();
}

// Computed from the results on each call, in their order, so it stays right while a walk still
// changes states.
std::vector<std::string> EditorCheck::missing_keys() const {
    std::vector<std::string> out;
    for (const auto& r : results)
        if (r.state == State::missing || r.state == State::wrong) out.push_back(r.key);
    return out;
}

std::vector<std::string> EditorCheck::unchecked_keys() const {
    std::vector<std::string> out;
    for (const auto& r : results) {
        // An ok_button that is found but has an empty effect is listed; once its effect says what
        // the click did, it is not. Missing and wrong keys are left out because missing_keys
        // already reports them.
        const bool by_export =
            std::find(export_keys().begin(), export_keys().end(), r.key) != export_keys().end();
        // Seen is not proved: only a test export clicks these.
        if (by_export && (r.state == State::not_checked || r.effect.empty()) &&
            r.state != State::missing && r.state != State::wrong)
            out.push_back(r.key);
    }
    return out;
}

// Compared with the built-in profile, not the checked one, so it also carries values that differ
// from the built-in but that changes_between omits as unchanged.
nlohmann::ordered_json EditorCheck::suggestion_document() const {
    return suggested.difference_from(EditorProfile::built_in());
}

std::string EditorCheck::report() const {
    std::string out = fmt::format("剪映界面自检（编辑器配置：{}）\n", profile_source);
    out += fmt::format("检查开始时的界面：{}\n", screen.empty() ? "未找到剪映窗口" : screen);
    for (const auto& r : results) {
        // The last branch stands for not_checked.
        const char* mark = r.state == State::found     ? "✅"
                           : r.state == State::missing ? "❌"
                           : r.state == State::wrong   ? "⚠️"
                                                       : "➖";
        out += fmt::format("{} {}：{}", mark, r.key, r.looked_for);
        // The effect means something different by state: the proof for a found key, what happened
        // instead for a wrong one, and what the walk tried for a missing one.
        if (r.state == State::found) {
            out += "，已找到";
            if (!r.effect.empty()) out += fmt::format("，已验证：{}", r.effect);
        }
        if (r.state == State::wrong) out += fmt::format("，找到了但不对：点击后{}", r.effect);
        if (r.state == State::missing) out += "，未找到";
        if ((r.state == State::missing || r.state == State::wrong) && r.nearest) {
            // The parenthesis opened here is closed below, after the optional index: type Group,
            // text X, depth 1 and index 3 give ；建议：Group "X"（深度 1，第 3 个）.
            out += fmt::format("；建议：{} \"{}\"（深度 {}", r.nearest->type, r.nearest->text,
                               r.nearest->depth);
            if (r.nearest->index) out += fmt::format("，第 {} 个", *r.nearest->index);
            out += "）";
            if (r.state == State::missing && !r.effect.empty())
                out += fmt::format("，走查试过：{}", r.effect);
        }
        if (!r.note.empty()) out += fmt::format("（{}）", r.note);
        out += '\n';
    }
    if (!walk_problem.empty()) out += walk_problem + "\n";
    const std::vector<std::string> unchecked = unchecked_keys();
    // Without a walk this hint is held back, and the closing lines point to --walk instead.
    if (walked && !test_exported && !unchecked.empty())
        out += fmt::format(
            "没有试导出，这些键未经点击验证：{}（加 --test-export 导出一个一秒的草稿来验证）\n",
            fmt::join(unchecked, ", "));
    if (!changes.empty()) {
        out += "建议的修改：\n";
        for (const ProfileChange& c : changes) {
            out += fmt::format("  {}：{} → {}", c.key, c.before, c.after);
            if (!c.evidence.empty()) out += fmt::format("（依据：{}）", c.evidence);
            out += '\n';
        }
        // mend_passed has three outcomes: true, false, and unset when no second walk was made. The
        // optional must be tested before its value, or an unset one would be read.
        if (mend_passed && *mend_passed)
            out += "用建议的修改再走查一遍：通过。这些修改可以修复当前的剪映。\n";
        else if (mend_passed)
            out += fmt::format("用建议的修改再走查一遍：未通过（{}）。这些修改还不足以修复。\n",
                               mend_problem);
        else
            out += "这些修改未经走查验证（加 --walk 草稿名 走查）。\n";
    }
    const std::vector<std::string> keys = missing_keys();
    if (keys.empty()) {
        if (!walked)
            out += "当前界面的控件全部找到。加 --walk 草稿名 可走查导出的每个界面。\n";
        else if (test_exported)
            out += "全部找到并验证：这一版剪映与编辑器配置相符。\n";
        else
            out += "走查的每一步都相符；导出按钮、成功按钮与导出完成的弹窗未经验证。\n";
    } else {
        out += fmt::format("需要修改的键：{}\n", fmt::join(keys, ", "));
        // A key can need changing without any suggestion to offer, so the advice on writing a
        // profile file depends on the changes, not on the keys.
        if (!changes.empty())
            out +=
                "用 --suggest-profile 文件 写出建议的修改，核对后以 --editor-profile 文件 "
                "使用，或放到配置文件夹中的 "
                "editor_profile.json（窗口中的“检查剪映界面”按钮可代劳）。\n";
    }
    return out;
}

}  // namespace kestrum
