/*
 * Turns a table of data into changes to a template draft: column headers are matched to places in
 * the template, then a row's cells are written into a draft document. template_facts gathers the
 * material names and the text segments holding {{key}} marks, and bind_headers uses these facts,
 * with the optional result of read_bind_file, to make a list of bindings. apply_row then takes
 * those bindings and the same facts for a row and a document, loading media through a MediaCache
 * that rows can share. Mistakes in headers and cells are collected as FillProblem entries so that
 * many can be shown at once, while an unusable binding file throws DataUnreadable.
 */
#include "fill_bind.hpp"

#include <algorithm>
#include <regex>
#include <set>

#include "cli_common.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

namespace {

// Joins the mode names with commas and no spaces, in list order; an empty list gives an empty
// text.
std::string extend_text(const std::vector<ExtendMode>& modes) {
    std::string out;
    for (ExtendMode m : modes) out += (out.empty() ? "" : ",") + std::string(extend_mode_name(m));
    return out;
}

// The shown text of a "texts" entry (its "content" is a JSON text); nullopt
// when the entry has none that can be read.
std::optional<std::string> text_of_entry(const json& entry) {
    // find gives end() on a JSON value that is not an object, so an odd entry ends here as "no
    // text" instead of throwing.
    auto content = entry.find("content");
    if (content == entry.end() || !content->is_string()) return std::nullopt;
    try {
        json parsed = parse_json_text(content->get<std::string>());
        // Content that parses to a list or a number has no "text" member either and falls through
        // to nullopt, as does content that fails to parse.
        auto text = parsed.find("text");
        if (text != parsed.end() && text->is_string()) return text->get<std::string>();
    } catch (const Error&) {
    }
    return std::nullopt;
}

// Linear search in which the first match wins. The pointer leads into the group itself, so it must
// not outlive the group or a change to it.
const json* entry_with_id(const json& group, const std::string& id) {
    for (const json& entry : group) {
        auto it = entry.find("id");
        if (it != entry.end() && it->is_string() && it->get<std::string>() == id) return &entry;
    }
    return nullptr;
}

// Repeated names are kept on purpose: bind_headers counts them to tell a unique material from an
// ambiguous one. Entries without a text under the key are passed over.
std::vector<std::string> names_in(const json& group, const char* key) {
    std::vector<std::string> out;
    for (const json& entry : group) {
        auto it = entry.find(key);
        if (it != entry.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    return out;
}

}  // namespace

// Row 0 stands for a problem of the whole table and is not printed. Row 3 with column Title reads
// "row 3, column 'Title': ..."; with neither row nor column the message stands alone.
std::string FillProblem::text() const {
    std::string where;
    if (row > 0) where = "row " + std::to_string(row);
    if (!column.empty())
        where += (where.empty() ? "" : ", ") + std::string("column ") + single_quoted(column);
    return where.empty() ? message : where + ": " + message;
}

// Words a binding for people; bind_headers puts it in the message about two columns with one
// target. Shrink and extend are shown for media segments but not for text segments, since
// replacing a text uses neither.
std::string Binding::describe() const {
    switch (kind) {
        case BindingKind::name:
            return "the draft's name";
        case BindingKind::id:
            return "the row's id";
        case BindingKind::material:
            return std::string(audio ? "audio" : "video") + " material " + single_quoted(target) +
                   " gets the file";
        case BindingKind::placeholder:
            return "{{" + target + "}} in the texts";
        case BindingKind::segment:
            if (track_type == TrackType::text) return "the text of " + target;
            return "the material of " + target + " (shrink " +
                   std::string(shrink_mode_name(shrink)) + ", extend " + extend_text(extend) + ")";
        case BindingKind::ignored:
            return "nothing (ignored)";
    }
    return "";
}

// Lists the keys in order of appearance, repeats included, with the blanks around them trimmed:
// "{{ name }} and {{}}" gives just "name". An empty key or one holding "{" is dropped, and a "{{"
// with no "}}" after it ends the search.
std::vector<std::string> placeholders_in(const std::string& text) {
    std::vector<std::string> keys;
    for (size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at + 2)) {
        size_t end = text.find("}}", at + 2);
        if (end == std::string::npos) break;
        std::string key = trimmed(std::string_view(text).substr(at + 2, end - at - 2));
        if (!key.empty() && key.find('{') == std::string::npos) keys.push_back(key);
    }
    return keys;
}

// Builds the result in one pass over the original text, so an inserted value is not searched for
// further placeholders. With name = Ann, "Hi {{ name }}, {{x}}" becomes "Hi Ann, {{x}}": a key
// without a value stays as written, braces included. A value holding "{{y}}" therefore survives,
// which apply_row checks for afterwards.
std::string fill_placeholders(const std::string& text,
                              const std::map<std::string, std::string>& values) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", from)) {
        size_t end = text.find("}}", at + 2);
        if (end == std::string::npos) break;
        auto value = values.find(trimmed(std::string_view(text).substr(at + 2, end - at - 2)));
        out.append(text, from, at - from);
        if (value != values.end())
            out += value->second;
        else
            out.append(text, at, end + 2 - at);
        from = end + 2;
    }
    // Copies the rest after the last closed placeholder, including a "{{" that is never closed.
    out.append(text, from);
    return out;
}

// Records what headers can bind to: material names, and the text segments that hold at least one
// placeholder along with their original texts. Slots refer to tracks by position in the list of
// imported text tracks, so apply_row needs a document whose text tracks come in the same order.
TemplateFacts template_facts(const ScriptFile& doc) {
    TemplateFacts facts;
    facts.video_names = names_in(doc._get_imported_material_list("videos"), "material_name");
    facts.audio_names = names_in(doc._get_imported_material_list("audios"), "name");
    const json& texts = doc._get_imported_material_list("texts");
    const json& templates = doc._get_imported_material_list("text_templates");
    auto tracks = doc.list_imported_tracks(TrackType::text);
    for (size_t t = 0; t < tracks.size(); ++t) {
        auto track = std::dynamic_pointer_cast<EditableTrack>(tracks[t]);
        // A track that cannot be edited is skipped, yet t still advances, so slot.track stays a
        // valid position in the full list.
        if (!track) continue;
        for (size_t s = 0; s < track->segments.size(); ++s) {
            TextSlot slot{t, static_cast<int64_t>(s), false, {}};
            const std::string& id = track->segments[s]->material_id;
            if (const json* entry = entry_with_id(texts, id)) {
                // A plain text yields exactly one part, empty when it cannot be read; apply_row
                // relies on that when it takes the front part.
                slot.parts.push_back(text_of_entry(*entry).value_or(""));
            } else if (const json* tmpl = entry_with_id(templates, id)) {
                slot.text_template = true;
                auto resources = tmpl->find("text_info_resources");
                if (resources == tmpl->end() || !resources->is_array()) continue;
                for (const json& r : *resources) {
                    auto part_id = r.find("text_material_id");
                    const json* part = part_id != r.end() && part_id->is_string()
                                           ? entry_with_id(texts, part_id->get<std::string>())
                                           : nullptr;
                    // A part that is missing or unreadable is kept as an empty text so that the
                    // parts stay lined up with the template's resources. apply_row hands the whole
                    // list back in this order.
                    slot.parts.push_back(part ? text_of_entry(*part).value_or("") : "");
                }
            }
            // The set makes a key count once per segment, however often it occurs: "{{a}} {{a}}"
            // adds 1 to the count of a. The count is thus the number of text segments that use the
            // key.
            std::set<std::string> keys;
            for (const std::string& part : slot.parts)
                for (const std::string& key : placeholders_in(part)) keys.insert(key);
            if (keys.empty()) continue;
            for (const std::string& key : keys) ++facts.placeholders[key];
            facts.text_slots.push_back(std::move(slot));
        }
    }
    return facts;
}

// Checks run from cheap to costly: size, nesting depth, parsing, repeated keys, then the outer
// shape. Failures are rethrown as DataUnreadable. What is inside "columns", and whether the modes
// exist, is left to bind_headers, which can report it per column.
json read_bind_file(const fs::path& path) {
    const std::string source = path_to_utf8(path);
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception& e) {
        throw DataUnreadable("--bind: " + std::string(e.what()));
    }
    // The limit is 1,048,576 bytes, and a file of exactly that size still passes.
    if (bytes.size() > (1u << 20))
        throw DataUnreadable(source + ": a binding file is limited to 1 MiB");
    // Depth is measured on the raw text, so a deeply nested file is refused before it reaches the
    // parser. Four levels are enough for the fullest form: the file's object, "columns", one
    // column's object and its "extend" list.
    if (json_text_depth(bytes, 8) > 4)
        throw DataUnreadable(source + ": a binding file is nested at most 4 levels deep");
    json value;
    try {
        value = parse_json_text(bytes);
    } catch (const std::exception& e) {
        throw DataUnreadable(source + ": not JSON (" + e.what() + ")");
    }
    // A key given twice would be resolved silently by the parser: refused.
    const std::vector<JsonDuplicateKey> twice = find_duplicate_keys(bytes);
    if (!twice.empty()) {
        // Spells out the path of the object holding the repeat, for the first repeat found. A key
        // given twice under the column Clip yields ".columns.Clip", shown without its leading dot;
        // a repeat in the outermost object has no path and no parentheses.
        std::string where;
        for (const JsonPathStep& step : twice.front().object)
            where += step.is_key ? "." + step.key : "[" + std::to_string(step.index) + "]";
        throw DataUnreadable(source + ": the key " + single_quoted(twice.front().key) +
                             " appears twice in one object" +
                             (where.empty() ? std::string() : " (" + where.substr(1) + ")") +
                             "; which value is meant?");
    }
    if (!value.is_object()) throw DataUnreadable(source + ": a binding file is a JSON object");
    for (const auto& [key, v] : value.items()) {
        if (key != "shrink" && key != "extend" && key != "columns")
            throw DataUnreadable(source + ": unknown key " + single_quoted(key) +
                                 " (known: shrink, extend, columns)");
    }
    if (value.contains("columns") && !value["columns"].is_object())
        throw DataUnreadable(source + ": \"columns\" is an object of header -> binding");
    return value;
}

namespace {

// Accepts one mode or a list and keeps the list's order; anything else, or a list item that is not
// a text, throws ValueError. An empty list gives an empty result.
std::vector<ExtendMode> extend_modes_of(const json& value) {
    std::vector<ExtendMode> modes;
    if (value.is_string()) {
        modes.push_back(extend_mode_from_name(value.get<std::string>()));
    } else if (value.is_array()) {
        for (const json& m : value) {
            if (!m.is_string()) throw ValueError("extend modes are texts");
            modes.push_back(extend_mode_from_name(m.get<std::string>()));
        }
    } else {
        throw ValueError("\"extend\" is a mode or a list of modes");
    }
    return modes;
}

ShrinkMode shrink_mode_of(const json& value) {
    if (!value.is_string()) throw ValueError("\"shrink\" is a mode's name");
    return shrink_mode_from_name(value.get<std::string>());
}

}  // namespace

// Makes a binding for a header that raises no problem, in header order, and leaves out the others.
// Problems carry row 0, since they concern the table and not one row. The last check can add
// problems while keeping the bindings concerned, so the result is fit for apply_row only if
// problems gained nothing.
std::vector<Binding> bind_headers(const std::vector<std::string>& headers, const ScriptFile& doc,
                                  const TemplateFacts& facts, const BindOptions& options,
                                  std::vector<FillProblem>& problems) {
    // The whole target must match, and the greedy middle part lets a track name contain "#":
    // "video:a#b#2" means track "a#b", segment 2. At most six digits keep the number well within
    // what stoll can hold.
    static const std::regex segment_form(R"((video|audio|text):(.*)#([0-9]{1,6}))");
    ShrinkMode shrink = options.shrink.value_or(ShrinkMode::cut_tail);
    std::vector<ExtendMode> extend =
        options.extend.value_or(std::vector<ExtendMode>{ExtendMode::cut_material_tail});
    const json& file = options.bind_file;
    const json* columns = nullptr;
    if (file.is_object()) {
        try {
            // A mode given in the options outranks the file's general one, which outranks the
            // built-in default. A mode set on a single column, read further down, outranks them
            // all.
            if (file.contains("shrink") && !options.shrink) shrink = shrink_mode_of(file["shrink"]);
            if (file.contains("extend") && !options.extend)
                extend = extend_modes_of(file["extend"]);
        } catch (const Error& e) {
            problems.push_back({0, "", std::string("--bind: ") + e.what()});
        }
        if (file.contains("columns")) columns = &file["columns"];
    }
    if (columns) {
        for (const auto& [header, v] : columns->items()) {
            // A mapping for a header the data lacks is reported and not ignored, because a
            // misspelt header would otherwise leave its column bound by its own name or not at
            // all.
            if (std::find(headers.begin(), headers.end(), header) == headers.end()) {
                auto near = closest_names(header, headers, 1);
                problems.push_back(
                    {0, header,
                     "the binding file maps this column, which the data does not have" +
                         (near.empty() ? std::string()
                                       : " (did you mean " + single_quoted(near[0]) + "?)")});
            }
        }
    }

    // These names serve only the "did you mean" hints; they do not decide what a header binds to.
    std::vector<std::string> candidates = {"name", "id"};
    for (const auto* list : {&facts.video_names, &facts.audio_names})
        candidates.insert(candidates.end(), list->begin(), list->end());
    for (const auto& [key, n] : facts.placeholders) candidates.push_back(key);

    std::vector<Binding> bindings;
    std::map<std::string, std::string> taken;  // target -> header
    for (size_t i = 0; i < headers.size(); ++i) {
        Binding b;
        b.header = headers[i];
        b.column = i;
        b.shrink = shrink;
        b.extend = extend;
        // An empty header leaves before the check for shared targets, so several empty columns do
        // not clash with one another.
        if (b.header.empty()) {
            bindings.push_back(b);  // an empty column, ignored
            continue;
        }
        std::string target = b.header;
        if (columns && columns->contains(b.header)) {
            const json& spec = (*columns)[b.header];
            try {
                // null switches a column off: it skips the target lookup, so its header need not
                // match anything in the template.
                if (spec.is_null()) {
                    bindings.push_back(b);
                    continue;
                } else if (spec.is_string()) {
                    target = spec.get<std::string>();
                } else if (spec.is_object()) {
                    // Without "to" the target stays the header itself, so an object can change
                    // just the modes of a column that already binds by name.
                    for (const auto& [key, v] : spec.items())
                        if (key != "to" && key != "shrink" && key != "extend")
                            throw ValueError("unknown key " + single_quoted(key) +
                                             " (known: to, shrink, extend)");
                    if (spec.contains("to")) {
                        if (!spec["to"].is_string()) throw ValueError("\"to\" is a text");
                        target = spec["to"].get<std::string>();
                    }
                    if (spec.contains("shrink")) b.shrink = shrink_mode_of(spec["shrink"]);
                    if (spec.contains("extend")) b.extend = extend_modes_of(spec["extend"]);
                } else {
                    throw ValueError("a binding is a text, an object or null");
                }
            } catch (const Error& e) {
                problems.push_back({0, b.header, std::string("--bind: ") + e.what()});
                continue;
            }
        }
        std::smatch m;
        // Remembers the number of problems so that the check after the branches can tell whether
        // this column added one.
        const size_t before = problems.size();
        // These two words are tested first, so as targets they mean the row's name and id even if
        // a material or placeholder is called the same. The placeholder can still be reached as
        // "{{name}}".
        if (target == "name" || target == "id") {
            b.kind = target == "name" ? BindingKind::name : BindingKind::id;
            b.target = target;
        } else if (std::regex_match(target, m, segment_form)) {
            b.kind = BindingKind::segment;
            b.track_type = track_type_from_name(m[1].str());
            // An empty track name, as in "video:#0", leaves track_name unset and so lets the
            // document pick the track by type alone; if several fit, the AmbiguousTrack branch
            // asks for a name.
            if (!m[2].str().empty()) b.track_name = m[2].str();
            b.segment_index = std::stoll(m[3].str());
            b.target = target;
            try {
                auto track = doc.get_imported_track(b.track_type, b.track_name);
                // Segments are counted from 0, so a track of three accepts #0 to #2 and refuses
                // #3.
                if (b.segment_index >= static_cast<int64_t>(track->size()))
                    problems.push_back({0, b.header,
                                        "the track has " + std::to_string(track->size()) +
                                            " segments (0 to " + std::to_string(track->size() - 1) +
                                            "), not #" + std::to_string(b.segment_index)});
                // Rewrites the target with the track's real name and a plain number, so that
                // different spellings compare equal. If Main is the only video track, "video:#0"
                // and "video:Main#00" both become "video:Main#0" and are caught below as the same
                // target.
                b.target = std::string(track_type_name(b.track_type)) + ":" + track->name + "#" +
                           std::to_string(b.segment_index);
            } catch (const AmbiguousTrack&) {
                problems.push_back({0, b.header,
                                    "the template has several " + m[1].str() +
                                        " tracks: name one (" + m[1].str() + ":TRACK#N)"});
            } catch (const Error& e) {
                problems.push_back(
                    {0, b.header, std::string("no such track in the template (") + e.what() + ")"});
            }
        } else {
            const bool video =
                std::count(facts.video_names.begin(), facts.video_names.end(), target) > 0;
            const bool audio =
                std::count(facts.audio_names.begin(), facts.audio_names.end(), target) > 0;
            // A placeholder may be written with or without braces: "{{ title }}" and "title" both
            // look up the key title. Material names are compared with the target as written.
            std::string key = target;
            if (key.size() > 4 && key.rfind("{{", 0) == 0 &&
                key.compare(key.size() - 2, 2, "}}") == 0)
                key = trimmed(key.substr(2, key.size() - 4));
            const bool placeholder = facts.placeholders.count(key) > 0;
            // The three flags add up as 0 or 1 each, so a sum above 1 means different kinds of
            // things share the name. It is refused, as picking one would change something the user
            // may not have meant.
            if (video + audio + placeholder > 1) {
                problems.push_back(
                    {0, b.header,
                     "names more than one thing of the template (a video material, an "
                     "audio material or a placeholder): choose with --bind"});
            } else if (video || audio) {
                const auto& names = video ? facts.video_names : facts.audio_names;
                // Replacement goes by name, so a name shared by several materials does not say
                // which one to change.
                if (std::count(names.begin(), names.end(), target) > 1)
                    problems.push_back(
                        {0, b.header,
                         "several materials of the template are named " + single_quoted(target)});
                b.kind = BindingKind::material;
                b.audio = audio;
                b.target = target;
            } else if (placeholder) {
                b.kind = BindingKind::placeholder;
                // Stores the key without braces, the form in which facts.placeholders and the
                // values in apply_row are keyed.
                b.target = key;
            } else {
                auto near = closest_names(target, candidates, 3);
                std::string hint;
                for (const std::string& n : near)
                    hint += (hint.empty() ? "" : ", ") + single_quoted(n);
                problems.push_back(
                    {0, b.header,
                     "binds to nothing in the template: no material of that name, no {{" + target +
                         "}} in its texts" +
                         (near.empty() ? std::string() : " (did you mean " + hint + "?)") +
                         "; use video:TRACK#N, audio:TRACK#N or text:TRACK#N for a segment, or "
                         "--bind"});
            }
        }
        // A column that raised a problem gets no binding and does not claim its target, so it
        // cannot cause a second message about a shared target.
        if (problems.size() != before) continue;
        // The kind is part of the key because equal targets can mean different things: the columns
        // "name" and "{{name}}" have the same target text but do not clash.
        const std::string key =
            std::to_string(static_cast<int>(b.kind)) + (b.audio ? "a:" : ":") + b.target;
        // emplace leaves an existing entry alone, so the first column keeps the target and the
        // later one is reported with the first one's header.
        auto [at, fresh] = taken.emplace(key, b.header);
        if (!fresh && b.kind != BindingKind::ignored) {
            problems.push_back({0, b.header,
                                "binds to the same thing as column " + single_quoted(at->second) +
                                    " (" + b.describe() + ")"});
            continue;
        }
        bindings.push_back(b);
    }
    // A material replaced by name and a segment showing it replaced by
    // position would both change that segment, the later column winning.
    for (const Binding& m : bindings) {
        if (m.kind != BindingKind::material) continue;
        // The id links the two ways of addressing a material, since segments refer to it by id and
        // the column by name. The name was found to be unique above, so one entry at most matches;
        // if it has no usable id, there is nothing to compare and the segments are skipped.
        std::string id;
        for (const json& entry : doc._get_imported_material_list(m.audio ? "audios" : "videos")) {
            auto name = entry.find(m.audio ? "name" : "material_name");
            auto entry_id = entry.find("id");
            if (name != entry.end() && *name == m.target && entry_id != entry.end() &&
                entry_id->is_string())
                id = entry_id->get<std::string>();
        }
        for (const Binding& b : bindings) {
            if (b.kind != BindingKind::segment || b.track_type == TrackType::text || id.empty())
                continue;
            try {
                auto track = doc.get_imported_track(b.track_type, b.track_name);
                if (b.segment_index < static_cast<int64_t>(track->segments.size()) &&
                    track->segments[static_cast<size_t>(b.segment_index)]->material_id == id)
                    problems.push_back(
                        {0, b.header,
                         "changes the segment " + b.target + ", which shows the material " +
                             single_quoted(m.target) + " that column " + single_quoted(m.header) +
                             " replaces: both would change it (leave one out, or map it to "
                             "nothing with --bind)"});
            } catch (const Error&) {
            }
        }
    }
    return bindings;
}

// A relative path is taken from the data's folder, not the working directory: "clips/../a.mp4"
// with /data gives /data/a.mp4. Normalising works on the text alone and touches no disk; it also
// gives different spellings of a path the same key in MediaCache.
fs::path cell_path(const std::string& cell, const fs::path& data_folder) {
    fs::path p = utf8_to_path(trimmed(cell));
    if (p.is_relative()) p = data_folder / p;
    return p.lexically_normal();
}

namespace {

// Returns the loaded material or, in its place, the reason it cannot be used, so that MediaCache
// can store a failure like any other result.
template <class Material>
std::variant<std::shared_ptr<const Material>, std::string> make_material(const fs::path& path,
                                                                         const char* kind) {
    // With an error code these checks do not throw; a path that cannot be examined counts as not
    // found.
    std::error_code ec;
    if (!fs::exists(path, ec)) return "no file at " + path_to_utf8(path);
    if (!fs::is_regular_file(path, ec)) return path_to_utf8(path) + " is not a file";
    try {
        return std::make_shared<const Material>(path_to_utf8(path));
    } catch (const std::exception& e) {
        return path_to_utf8(path) + " cannot serve as " + kind + ": " + e.what();
    }
}

}  // namespace

// Looks at a file once per cache and keeps failures too, so a bad file named in 500 rows is opened
// once and reported with the same words each time. The cached material is shared and const;
// callers who need changes must copy it.
std::variant<MediaCache::Video, std::string> MediaCache::video(const fs::path& path) {
    auto it = videos_.find(path);
    if (it == videos_.end())
        it = videos_.emplace(path, make_material<VideoMaterial>(path, "a video or picture")).first;
    return it->second;
}

// Kept apart from the video map, because the same file may be valid as one kind and not as the
// other.
std::variant<MediaCache::Audio, std::string> MediaCache::audio(const fs::path& path) {
    auto it = audios_.find(path);
    if (it == audios_.end())
        it = audios_.emplace(path, make_material<AudioMaterial>(path, "audio")).first;
    return it->second;
}

// Works in two passes: cells that replace a material or a whole segment are applied at once, while
// placeholder cells are collected and filled in together at the end, since one text can draw on
// several columns. A failure is recorded and the work goes on, so the document may be partly
// changed when problems has grown. row.cells must reach as far as the highest bound column.
void apply_row(ScriptFile& doc, const std::vector<Binding>& bindings, const TemplateFacts& facts,
               const DataRow& row, const fs::path& data_folder, MediaCache& media,
               std::vector<FillProblem>& problems, bool allow_placeholders,
               const Relocate& relocate) {
    std::map<std::string, std::string> values;  // placeholder key -> cell ("" fills with nothing)
    std::map<std::string, std::string> value_columns;  // keys of non-empty cells -> column
    // Text segments a column replaced whole -> that column.
    std::map<std::pair<const ImportedTrack*, int64_t>, std::string> replaced_texts;
    // A placeholder left in a text after filling: a problem unless allowed.
    // Keys no column binds were refused for the whole table already.
    auto left_over = [&](const std::string& text, const std::string& column) {
        if (allow_placeholders) return;
        for (const std::string& key : placeholders_in(text)) {
            const bool bound = std::any_of(bindings.begin(), bindings.end(), [&](const Binding& b) {
                return b.kind == BindingKind::placeholder && b.target == key;
            });
            // Skips a key that the template has and no column binds. What remains was carried in
            // by a cell: if the cell for a holds "{{zz}}", the filled text still shows zz, which
            // the template does not know.
            if (!bound && facts.placeholders.count(key)) continue;
            problems.push_back({row.number, column,
                                "the text still holds {{" + key +
                                    "}} after filling (a cell brought it); give "
                                    "--allow-placeholders if it is meant to stay"});
        }
    };
    for (const Binding& b : bindings) {
        const std::string& cell = row.cells[b.column];
        if (b.kind == BindingKind::placeholder) {
            // An empty cell fills its placeholders with nothing, as a mail merge does.
            values[b.target] = cell;
            if (!cell.empty()) value_columns[b.target] = b.header;
            continue;
        }
        if (cell.empty()) continue;  // the template's own content stays
        try {
            switch (b.kind) {
                case BindingKind::material:
                case BindingKind::segment: {
                    if (b.kind == BindingKind::segment && b.track_type == TrackType::text) {
                        auto track = doc.get_imported_track(b.track_type, b.track_name);
                        doc.replace_text(track, b.segment_index, cell);
                        // Keyed by the track's address, so the lookup in the second pass depends
                        // on the document handing out the same track objects both times.
                        replaced_texts[{track.get(), b.segment_index}] = b.header;
                        left_over(cell, b.header);
                        break;
                    }
                    // The cast matters where char is signed: the first UTF-8 byte of "é" is 0xC3,
                    // which would be -61 and pass for a control character.
                    if (std::any_of(cell.begin(), cell.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                        throw Error("the file name " + single_quoted(cell) +
                                    " holds a control character, which no file name may");
                    const fs::path path = cell_path(cell, data_folder);
                    const bool audio = b.kind == BindingKind::material
                                           ? b.audio
                                           : b.track_type == TrackType::audio;
                    // Generic because the video and audio results are different variant types. A
                    // stored failure text is thrown here so that the catch below reports it with
                    // this row and column.
                    auto replace = [&](const auto& material) {
                        if (auto* why = std::get_if<std::string>(&material)) throw Error(*why);
                        // Copies the material, because the cached one is shared between rows;
                        // relocate may then change the path for this document without affecting
                        // the others.
                        auto m = *std::get<0>(material);
                        if (relocate) m.path = relocate(utf8_to_path(m.path));
                        if (b.kind == BindingKind::material) {
                            doc.replace_material_by_name(b.target, m);
                        } else {
                            doc.replace_material_by_seg(
                                doc.get_imported_track(b.track_type, b.track_name), b.segment_index,
                                m, std::nullopt,
                                {.handle_shrink = b.shrink, .handle_extend = b.extend});
                        }
                    };
                    if (audio)
                        replace(media.audio(path));
                    else
                        replace(media.video(path));
                    break;
                }
                // Name, id and ignored columns change nothing in the document here.
                default:
                    break;
            }
        } catch (const std::exception& e) {
            // Caught per cell, so one bad file does not hide mistakes in the row's other columns.
            problems.push_back({row.number, b.header, e.what()});
        }
    }
    if (values.empty()) return;
    auto tracks = doc.list_imported_tracks(TrackType::text);
    // Filling starts from the texts stored in the facts and not from the document's current ones,
    // so a whole-text replacement in the first pass does not alter what is computed here.
    for (const TextSlot& slot : facts.text_slots) {
        std::vector<std::string> parts;
        bool changed = false;
        std::string columns;
        // Fills the parts and lists, without repeats, the columns whose non-empty cells take part.
        // An empty cell can change a part too, but its column is not listed.
        for (const std::string& part : slot.parts) {
            parts.push_back(fill_placeholders(part, values));
            changed = changed || parts.back() != part;
            for (const std::string& key : placeholders_in(part))
                if (value_columns.count(key) &&
                    columns.find(single_quoted(value_columns[key])) == std::string::npos)
                    columns += (columns.empty() ? "" : ", ") + single_quoted(value_columns[key]);
        }
        // A text untouched by this row's placeholders is not written back.
        if (!changed) continue;
        // The segment was also replaced whole in the first pass. With non-empty placeholder cells
        // the two contradict each other and that is a problem; with only empty ones the
        // replacement stands.
        auto whole = replaced_texts.find({tracks.at(slot.track).get(), slot.segment});
        if (whole != replaced_texts.end()) {
            // Empty cells have nothing to put in a text replaced whole.
            if (columns.empty()) continue;
            problems.push_back({row.number, whole->second,
                                "replaces a text whose placeholders column(s) " + columns +
                                    " fill in the same row: leave one of them empty"});
            continue;
        }
        // A problem names one column, so the first in the list is used: "'Title', 'Sub'" gives
        // Title. The list is empty when only empty cells changed the text, and then no column is
        // named.
        const std::string column =
            columns.size() > 2 ? columns.substr(1, columns.find('\'', 1) - 1) : "";
        try {
            // A text template takes all its parts in order, while a plain text segment has just
            // the one.
            if (slot.text_template)
                doc.replace_text(tracks.at(slot.track), slot.segment, parts);
            else
                doc.replace_text(tracks.at(slot.track), slot.segment, parts.front());
        } catch (const std::exception& e) {
            problems.push_back({row.number, column, e.what()});
        }
        // Checks the filled parts, not the stored ones, to find placeholders that came in with a
        // cell's value.
        for (const std::string& part : parts) left_over(part, column);
    }
}

}  // namespace kestrum::cli
