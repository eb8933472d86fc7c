// The editor profile: built-in values, reading a profile file, writing one.
#include "kestrum/automation/editor_profile.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/draft_names.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

using automation::ControlType;
using json = nlohmann::ordered_json;

namespace {

// Leaves index unset, which also keeps "index" out of the fields that fields_of reports. A
// selector that needs one sets it afterwards, as the close button does.
Selector matched_on(MatchOn on, ControlType type, std::string text, int depth) {
    Selector s;
    s.type = type;
    s.match_on = on;
    s.text = std::move(text);
    s.depth = depth;
    return s;
}

Selector by_name(ControlType type, std::string name, int depth) {
    return matched_on(MatchOn::name, type, std::move(name), depth);
}

Selector by_description(ControlType type, std::string description, int depth) {
    return matched_on(MatchOn::description, type, std::move(description), depth);
}

// Sets neither type nor depth, so class_name is the one field a profile file can change on such a
// selector. inspect_editor looks for the mark anywhere within a window's class name.
Selector class_mark(std::string mark) {
    Selector s;
    s.match_on = MatchOn::class_name;
    s.text = std::move(mark);
    return s;
}

// Each option starts out as its own label, for example "4K" shown as "4K". The first half of a
// pair is the fixed value and the second is what a profile file may replace.
Selector options(std::vector<std::string> values) {
    Selector s;
    s.type = ControlType::text;
    s.depth = 2;
    for (auto& v : values) s.texts.emplace_back(v, v);
    return s;
}

// Here text stays empty and the names list stands in for it, so fields_of offers "names" instead
// of "name". With no depth given, "depth" is not offered either.
Selector any_name(ControlType type, std::vector<std::string> names, std::optional<int> depth) {
    Selector s;
    s.type = type;
    s.match_on = MatchOn::name;
    s.names = std::move(names);
    s.depth = depth;
    return s;
}

std::string in_quotes(std::string_view key) {
    return fmt::format("\"{}\"", key);
}

// The nearest of `candidates` to `wanted`, when one is close enough to be a
// typo of it.
std::optional<std::string> did_you_mean(std::string_view wanted,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    // The bound sits one above the largest accepted distance, because the loop tests with
    // less-than. A wanted text of 6 bytes accepts up to 2, one of 12 bytes up to 4.
    size_t best_distance = std::max<size_t>(2, wanted.size() / 3) + 1;
    for (const auto& c : candidates) {
        const size_t d = text_distance(wanted, c);
        // On a tie the earlier candidate stays.
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

// Gives an empty string when nothing is near enough, so callers can put it into a message without
// a test.
std::string hint(std::string_view wanted, const std::vector<std::string>& candidates) {
    auto near = did_you_mean(wanted, candidates);
    return near ? fmt::format("（是不是 {}？）", in_quotes(*near)) : std::string();
}

// The fields a selector has, in the order the profile writes them.
std::vector<std::string> fields_of(const Selector& s) {
    // Only what the selector currently holds is listed. The result serves both as the set of
    // fields apply_selector accepts and as the list selector_json writes, so what is written can
    // be read back. A selector made by by_name gives type, name, depth.
    std::vector<std::string> out;
    if (s.type) out.emplace_back("type");
    // The single matched text is listed only when neither names nor texts takes its place.
    if (s.names.empty() && s.texts.empty()) out.emplace_back(match_field(s.match_on));
    if (!s.names.empty()) out.emplace_back("names");
    if (s.depth) out.emplace_back("depth");
    if (s.index) out.emplace_back("index");
    if (!s.texts.empty()) out.emplace_back("texts");
    return out;
}

const char* json_kind(const json& v) {
    return v.type_name();
}

}  // namespace

std::string_view match_field(MatchOn on) {
    switch (on) {
        case MatchOn::name:
            return "name";
        case MatchOn::description:
            return "description";
        case MatchOn::class_name:
            return "class_name";
    }
    // Reached only for a value outside the enumerators.
    return "description";
}

// Inverts control_type_name by trying each listed type, so the two spellings cannot drift apart.
// The match is exact, letter case included. A type added to this list also belongs in the list of
// choices in apply_selector's error message.
std::optional<ControlType> control_type_from_name(std::string_view name) {
    for (ControlType t :
         {ControlType::window, ControlType::pane, ControlType::group, ControlType::text,
          ControlType::button, ControlType::edit, ControlType::list, ControlType::list_item}) {
        if (name == automation::control_type_name(t)) return t;
    }
    return std::nullopt;
}

// A value without an entry is returned as it is, so an unlisted option is looked for under its own
// name.
std::string Selector::text_for(std::string_view value) const {
    for (const auto& [v, shown] : texts)
        if (v == value) return shown;
    return std::string(value);
}

// Built once, on first use, and shared by reference afterwards. Its entries define the whole set
// of keys: keys() is taken from them, and apply refuses a key that is absent here. Their order is
// also the order in which to_json writes the selectors.
const EditorProfile& EditorProfile::built_in() {
    static const EditorProfile profile = [] {
        namespace k = profile_keys;
        EditorProfile p;
        p.editor_versions_ = "剪映专业版（本工具开发时所用的版本）";
        auto& e = p.entries_;
        e.emplace_back(k::main_window, by_name(ControlType::window, "剪映专业版", 1));
        e.emplace_back(k::home_class, class_mark("homepage"));
        e.emplace_back(k::edit_class, class_mark("mainwindow"));
        e.emplace_back(k::draft_title_prefix,
                       by_description(ControlType::text, "HomePageDraftTitle:", 2));
        e.emplace_back(k::export_button,
                       by_description(ControlType::text, "MainWindowTitleBarExportBtn", 2));
        // The one built-in selector with an index, and so the only one whose "index" a profile
        // file may set.
        Selector close = matched_on(MatchOn::class_name, ControlType::group, "TitleBarButton", 1);
        close.index = 3;
        e.emplace_back(k::close_button, close);
        e.emplace_back(k::export_dialog, by_name(ControlType::window, "导出", 1));
        e.emplace_back(k::path_label, by_description(ControlType::text, "ExportPath", 2));
        e.emplace_back(k::settings_group, matched_on(MatchOn::class_name, ControlType::group,
                                                     "PanelSettingsGroup_QMLTYPE", 1));
        e.emplace_back(k::resolution_list,
                       by_description(ControlType::text, "ExportSharpnessInput", 2));
        e.emplace_back(k::framerate_list, by_description(ControlType::text, "FrameRateInput", 2));
        e.emplace_back(k::resolution_options, options({"8K", "4K", "2K", "1080P", "720P", "480P"}));
        e.emplace_back(k::framerate_options,
                       options({"24fps", "25fps", "30fps", "50fps", "60fps"}));
        e.emplace_back(k::ok_button, by_description(ControlType::text, "ExportOkBtn", 2));
        e.emplace_back(k::success_button,
                       by_description(ControlType::text, "ExportSucceedCloseBtn", 2));
        e.emplace_back(k::closer_windows, any_name(ControlType::window,
                                                   {"导出完成", "导出成功", "Export Complete"}, 3));
        // Having no depth, this selector does not accept a "depth" from a profile file, unlike
        // closer_windows above.
        e.emplace_back(k::closer_buttons,
                       any_name(ControlType::button, {"关闭", "Close"}, std::nullopt));
        return p;
    }();
    return profile;
}

// Taken from the built-in profile rather than from this object, and computed once.
const std::vector<std::string>& EditorProfile::keys() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const auto& [key, s] : built_in().entries_) out.push_back(key);
        return out;
    }();
    return all;
}

// The reference points into entries_, so it must not be kept across an assignment to this profile,
// such as the one that ends apply. An unknown key throws out_of_range, not EditorProfileError.
const Selector& EditorProfile::at(std::string_view key) const {
    for (const auto& [k, s] : entries_)
        if (k == key) return s;
    throw std::out_of_range(fmt::format("no editor profile key {}", key));
}

Selector& EditorProfile::at(std::string_view key) {
    // Reuses the const search. Casting const away is allowed because this overload runs only on a
    // non-const profile.
    return const_cast<Selector&>(std::as_const(*this).at(key));
}

namespace {

// Why a text the profile matches controls by cannot be used, or nothing: the
// editor's texts never begin or end with blanks, and a text of blanks alone
// would match what it should not.
std::optional<std::string> text_problem(const std::string& text) {
    const std::string trimmed = trim_unicode_blanks(text);
    // Both cases trim to nothing; looking at the untrimmed text tells them apart for the message.
    if (trimmed.empty()) return text.empty() ? "不能为空" : "不能只有空白";
    // The text is quoted so that the stray blanks can be seen.
    if (trimmed != text) return "首尾不能有空白（" + in_quotes(text) + "）";
    return std::nullopt;
}

// Applies one selector's fields of `entry` over `s`; `where` names it.
void apply_selector(Selector& s, const json& entry, const std::string& where) {
    // Fields are written into `s` one at a time, so a later bad field leaves earlier ones changed.
    // The caller therefore passes a selector from a copy that it drops on failure.
    if (!entry.is_object())
        throw EditorProfileError(fmt::format("{} 应为对象，实为 {}", where, json_kind(entry)));
    // Computed once before anything changes, so the accepted fields are those `s` came in with. A
    // file can change a selector's depth but cannot give one to a selector that has none.
    const std::vector<std::string> allowed = fields_of(s);
    for (const auto& [field, value] : entry.items()) {
        const std::string at = fmt::format("{}.{}", where, field);
        // A misspelt "dept" on a selector with type, name and depth is refused with "depth" as the
        // suggestion, at distance 1.
        if (std::find(allowed.begin(), allowed.end(), field) == allowed.end()) {
            throw EditorProfileError(fmt::format("{} 不是这个键的字段{}；可用的字段：{}", at,
                                                 hint(field, allowed), fmt::join(allowed, ", ")));
        }
        if (field == "type") {
            if (!value.is_string())
                throw EditorProfileError(fmt::format("{} 应为文字，实为 {}", at, json_kind(value)));
            auto type = control_type_from_name(value.get<std::string>());
            if (!type) {
                throw EditorProfileError(fmt::format(
                    "{} 不是已知的控件类型 {}；可用：Window, Pane, Group, Text, Button, Edit, "
                    "List, ListItem",
                    at, in_quotes(value.get<std::string>())));
            }
            s.type = *type;
        } else if (field == "depth" || field == "index") {
            // The kind is tested first because get would throw the library's own error on text. A
            // number written as 3.0 is stored as floating point and is refused as well.
            if (!value.is_number_integer() || value.get<long long>() < 1 ||
                value.get<long long>() > 50) {
                throw EditorProfileError(
                    fmt::format("{} 应为 1 到 50 之间的整数，实为 {}", at, value.dump()));
            }
            (field == "depth" ? s.depth : s.index) = static_cast<int>(value.get<long long>());
        } else if (field == "names") {
            if (!value.is_array() || value.empty())
                throw EditorProfileError(fmt::format("{} 应为非空的文字列表", at));
            // Collected aside and moved in at the end, so the new list replaces the old one whole;
            // nothing of the old names is kept.
            std::vector<std::string> names;
            for (const auto& n : value) {
                if (!n.is_string() || n.get<std::string>().empty())
                    throw EditorProfileError(
                        fmt::format("{} 应只含非空的文字，却含有 {}", at, n.dump()));
                if (auto why = text_problem(n.get<std::string>()))
                    throw EditorProfileError(fmt::format("{} 的文字{}", at, *why));
                names.push_back(n.get<std::string>());
            }
            s.names = std::move(names);
        } else if (field == "texts") {
            if (!value.is_object())
                throw EditorProfileError(fmt::format("{} 应为对象，实为 {}", at, json_kind(value)));
            std::vector<std::string> known;
            for (const auto& [v, shown] : s.texts) known.push_back(v);
            // Merges, unlike names: options the file does not mention keep their labels. Giving
            // only "4K" a new label leaves "8K" and the rest alone, and no new option can be
            // added.
            for (const auto& [v, shown] : value.items()) {
                const std::string option_at = fmt::format("{}.{}", at, in_quotes(v));
                auto slot = std::find_if(s.texts.begin(), s.texts.end(),
                                         [&v](const auto& p) { return p.first == v; });
                if (slot == s.texts.end()) {
                    throw EditorProfileError(fmt::format("{} 不是已知的选项{}；可用：{}", option_at,
                                                         hint(v, known), fmt::join(known, ", ")));
                }
                if (!shown.is_string() || shown.get<std::string>().empty())
                    throw EditorProfileError(fmt::format("{} 应为非空的文字", option_at));
                if (auto why = text_problem(shown.get<std::string>()))
                    throw EditorProfileError(fmt::format("{} {}", option_at, *why));
                slot->second = shown.get<std::string>();
            }
        } else {  // the matched text
            // The field list has already ensured that this is the one field the selector matches
            // on. The file changes the text but not the kind of match, so "name" is refused on a
            // selector that goes by description.
            if (!value.is_string())
                throw EditorProfileError(fmt::format("{} 应为文字，实为 {}", at, json_kind(value)));
            if (auto why = text_problem(value.get<std::string>()))
                throw EditorProfileError(fmt::format("{} {}", at, *why));
            s.text = value.get<std::string>();
        }
    }
}

}  // namespace

// Works on a copy and assigns it at the very end, so a document with any error leaves this profile
// untouched. Fields the document omits keep the values this profile has now, which lets several
// documents be applied one over another.
void EditorProfile::apply(const json& document, const std::string& origin) {
    // Returns the exception rather than throwing it, so each call site shows its own throw.
    const auto fail = [&origin](const std::string& what) {
        return EditorProfileError(fmt::format("编辑器配置 {} 有误：{}", origin, what));
    };
    if (!document.is_object()) throw fail("整个文件应为 JSON 对象");
    EditorProfile result = *this;
    // Members are checked before "format" is, so a misspelt name is reported first: "selector" is
    // refused with "selectors" suggested.
    static const std::vector<std::string> top = {"format", "editor_versions", "selectors"};
    for (const auto& [member, value] : document.items()) {
        if (std::find(top.begin(), top.end(), member) == top.end())
            throw fail(fmt::format("{} 不是已知的成员{}", in_quotes(member), hint(member, top)));
    }
    // Must come before the lookup below, since operator[] on a const json requires the key to
    // exist.
    if (!document.contains("format")) throw fail("缺少 \"format\"（本版本写作 1）");
    const json& format = document["format"];
    if (!format.is_number_integer() || format.get<long long>() < 1)
        throw fail(fmt::format("\"format\" 应为正整数，实为 {}", format.dump()));
    // Only newer formats are refused here; any number from 1 up to kEditorProfileFormat goes
    // through the same reading.
    if (format.get<long long>() > kEditorProfileFormat) {
        throw fail(fmt::format("\"format\" 为 {}，比本版本能读的 {} 新；请更新 Tavrel",
                               format.get<long long>(), kEditorProfileFormat));
    }
    if (document.contains("editor_versions")) {
        if (!document["editor_versions"].is_string()) throw fail("\"editor_versions\" 应为文字");
        result.editor_versions_ = document["editor_versions"].get<std::string>();
    }
    if (document.contains("selectors")) {
        const json& selectors = document["selectors"];
        if (!selectors.is_object())
            throw fail(fmt::format("\"selectors\" 应为对象，实为 {}", json_kind(selectors)));
        for (const auto& [key, entry] : selectors.items()) {
            // Checked before result.at(key), whose out_of_range the handler below would not catch.
            const auto& all = keys();
            if (std::find(all.begin(), all.end(), key) == all.end())
                throw fail(fmt::format("{} 不是已知的键{}", in_quotes(key), hint(key, all)));
            try {
                apply_selector(result.at(key), entry, in_quotes(key));
            } catch (const EditorProfileError& e) {
                // apply_selector knows only the key and field, so its message is wrapped here to
                // name the file too.
                throw fail(e.what());
            }
        }
    }
    // Applying a document does not change where the profile says it came from; load_editor_profile
    // sets that separately.
    result.source_ = source_;
    *this = std::move(result);
}

namespace {

// fields_of names an optional field only when it holds a value, so the dereferences below need no
// test of their own.
json selector_json(const Selector& s) {
    json entry = json::object();
    for (const std::string& field : fields_of(s)) {
        if (field == "type")
            entry["type"] = automation::control_type_name(*s.type);
        else if (field == "names")
            entry["names"] = s.names;
        else if (field == "depth")
            entry["depth"] = *s.depth;
        else if (field == "index")
            entry["index"] = *s.index;
        else if (field == "texts") {
            json texts = json::object();
            for (const auto& [v, shown] : s.texts) texts[v] = shown;
            entry["texts"] = texts;
        } else
            entry[field] = s.text;
    }
    return entry;
}

// Writes the format number that apply accepts, so both full and difference documents can be
// applied again.
json profile_document(const std::string& versions, json selectors) {
    json document = json::object();
    document["format"] = kEditorProfileFormat;
    document["editor_versions"] = versions;
    document["selectors"] = std::move(selectors);
    return document;
}

}  // namespace

json EditorProfile::to_json() const {
    json selectors = json::object();
    for (const auto& [key, s] : entries_) selectors[key] = selector_json(s);
    return profile_document(editor_versions_, std::move(selectors));
}

// Keeps only the fields whose values differ from the base, so applying the result over that base
// brings them back. The editor versions are written in any case. A key that the base lacks makes
// base.at throw.
json EditorProfile::difference_from(const EditorProfile& base) const {
    json selectors = json::object();
    for (const auto& [key, s] : entries_) {
        const json mine = selector_json(s);
        const json theirs = selector_json(base.at(key));
        json changed = json::object();
        for (const auto& [field, value] : mine.items()) {
            // The presence test comes first because theirs is const and must not be indexed by a
            // missing key.
            if (theirs.contains(field) && theirs[field] == value) continue;
            // Compared option by option: if only the label of "4K" differs, "4K" alone is written.
            // That is enough because apply_selector merges texts.
            if (field == "texts" && theirs.contains("texts")) {
                json texts = json::object();
                for (const auto& [v, shown] : value.items())
                    if (!theirs["texts"].contains(v) || theirs["texts"][v] != shown)
                        texts[v] = shown;
                changed["texts"] = texts;
            } else {
                changed[field] = value;
            }
        }
        // A selector equal to the base's is left out entirely, so identical profiles give an empty
        // "selectors" object.
        if (!changed.empty()) selectors[key] = std::move(changed);
    }
    return profile_document(editor_versions_, std::move(selectors));
}

// The text is read, parsed and checked for repeated keys before it is applied over the built-in
// values, so a file needs to give only what it changes. Failures at these steps are reported as
// EditorProfileError with the path.
EditorProfile load_editor_profile(const std::filesystem::path& path) {
    const std::string origin = path_to_utf8(path);
    std::string text;
    try {
        text = read_file_bytes(path);  // refuses what is not a regular file
    } catch (const Error& e) {
        throw EditorProfileError(fmt::format("编辑器配置 {} 无法读取：{}", origin, e.what()));
    }
    json document;
    try {
        // The parser counts bytes from 1 while the handler passes on an offset from 0, so byte 5
        // becomes 4. Byte 0 is kept as it is, since subtracting from it would wrap around.
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        // nlohmann gives the byte; people read lines and columns.
        const auto [line, column] = text_line_column(text, e.byte == 0 ? 0 : e.byte - 1);
        throw EditorProfileError(fmt::format(
            "编辑器配置 {} 不是有效的 JSON：第 {} 行第 {} 列附近有误", origin, line, column));
    }
    // A key given twice keeps one value silently: which one is meant?
    if (const auto twice = find_duplicate_keys(text); !twice.empty()) {
        // Spells out the path to the object with the repeated key, each step ending in a dot: a
        // second "depth" two levels down reads as "selectors"."key"."depth". List steps appear as
        // [index]. Only the first repeat found is reported.
        std::string where;
        for (const JsonPathStep& step : twice.front().object)
            where += step.is_key ? in_quotes(step.key) + "." : fmt::format("[{}].", step.index);
        throw EditorProfileError(
            fmt::format("编辑器配置 {} 有误：{}{} 出现了不止一次，不知该用哪一个", origin, where,
                        in_quotes(twice.front().key)));
    }
    // A copy of the shared built-in profile, so the file's values never reach the static one.
    EditorProfile profile = EditorProfile::built_in();
    profile.apply(document, origin);
    profile.set_source(origin);
    return profile;
}

}  // namespace kestrum
