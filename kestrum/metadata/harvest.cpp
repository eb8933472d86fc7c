// Reads the material groups of draft content files and turns the catalogue
// identifiers found there into user catalogue rows.
#include "kestrum/metadata/harvest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Turns draft and catalogue files into merged catalogue rows and compares them with the built-in
// tables. Material entries that pass their checks become rows, and sight() merges these by table
// and display name: the first sighting fixes an entry, and later ones only fill gaps, count
// durations or raise a conflict. Entries stay in entries_, with index_ holding their positions,
// while notes, skips and counts go straight into report_. report() then works on copies, settles
// each duration and sorts the entries into known, conflicting and new. Input order therefore
// affects the result.
struct CatalogueHarvester::Entry {
    std::string table;
    ordered_json row;
    std::string first_where;
    std::map<double, size_t> durations;  // seconds -> sightings (animations, transitions)
};

namespace {

// A text field; an integer written as a number is taken as its digits.
std::string text_field(const ordered_json& j, const char* key) {
    // A missing key, null, a boolean, a fraction or a non-object all come back as an empty string,
    // so callers test for empty and need no type checks of their own.
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    // The unsigned test has to come first, because is_number_integer() is also true for unsigned
    // values and an id above the int64_t maximum would not survive the signed branch.
    if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    return {};
}

// Twenty characters is the length of the largest uint64_t, 18446744073709551615. Only the length
// and the characters are checked, not the value, and a negative number fails on its minus sign.
bool digits(const std::string& s) {
    return !s.empty() && s.size() <= 20 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives nullopt for a missing key, a non-number or a non-finite value, so callers can compare and
// divide the result without further checks. Numbers written as strings are not converted.
std::optional<double> number_field(const ordered_json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Returns a reference either into j or to one shared empty array, so a caller can loop without
// testing for the key. The result must not outlive j, which is why j should not be a temporary
// when the reference is kept.
const ordered_json& list_field(const ordered_json& j, const char* key) {
    static const ordered_json empty = ordered_json::array();
    if (!j.is_object()) return empty;
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

// The parameter list of an exported effect record, in parameter order; nullopt
// when an entry lacks its name or range.
std::optional<std::vector<EffectParam>> params_of(const ordered_json& list) {
    std::vector<std::pair<int64_t, EffectParam>> indexed;
    int64_t position = 0;
    for (const auto& p : list) {
        std::string name = text_field(p, "name");
        auto def = number_field(p, "default_value");
        auto min = number_field(p, "min_value");
        auto max = number_field(p, "max_value");
        if (name.empty() || !def || !min || !max) return std::nullopt;
        // An entry's place in the list serves as its index unless it carries an integer
        // parameterIndex. Entries listed with parameterIndex 1 and then 0 therefore come out
        // swapped, while entries without the key keep their file order. Calling find() on p is
        // fine here because a non-empty name has already shown that p is an object.
        int64_t index = position++;
        if (auto i = p.find("parameterIndex"); i != p.end() && i->is_number_integer())
            index = i->get<int64_t>();
        indexed.emplace_back(index, EffectParam(name, *def, *min, *max));
    }
    // The sort is stable so that entries sharing an index stay in file order.
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EffectParam> out;
    std::set<std::string> names;
    for (auto& [_, p] : indexed) {
        // A repeated parameter name rejects the whole list, just as an incomplete entry does. An
        // empty list is not a failure: it gives an empty vector, not nullopt.
        if (!names.insert(p.name).second) return std::nullopt;
        out.push_back(std::move(p));
    }
    return out;
}

// The title wins over the name when a row has both. The row must hold one of them as a string,
// since nothing is checked here; the result is half of the key under which sight() merges rows.
std::string display_of(const ordered_json& row) {
    return row.contains("title") ? row["title"].get<std::string>() : row["name"].get<std::string>();
}

// Tells which of the two keys holds the row's length, or nullptr for a row that has none, so that
// sight() and report() can treat both spellings alike.
const char* duration_key(const ordered_json& row) {
    if (row.contains("duration")) return "duration";
    if (row.contains("default_duration")) return "default_duration";
    return nullptr;
}

std::string ids_text(const ordered_json& row) {
    std::string out = "resource_id " + text_field(row, "resource_id");
    if (auto e = text_field(row, "effect_id"); !e.empty()) out += ", effect_id " + e;
    return out;
}

// The resource_id must match exactly, but effect_id and md5 count as different only when both rows
// have them. A row with resource_id 7 and no effect_id thus agrees with one that has resource_id 7
// and effect_id 9, and sight() can then fill the gap.
bool same_ids(const ordered_json& a, const ordered_json& b) {
    auto agree = [&](const char* key) {
        std::string x = text_field(a, key), y = text_field(b, key);
        return x.empty() || y.empty() || x == y;
    };
    return text_field(a, "resource_id") == text_field(b, "resource_id") && agree("effect_id") &&
           agree("md5");
}

// The draft entries are not read for is_vip, so leaving the key in would state something that was
// never observed.
ordered_json without_vip(ordered_json row) {
    row.erase("is_vip");
    return row;
}

}  // namespace

// The harvester compares against a Catalogue of its own rather than Catalogue::global(), so rows
// loaded into the global one play no part in what counts as known.
CatalogueHarvester::CatalogueHarvester() : builtin_(std::make_unique<Catalogue>()) {}
// Defaulted here because Entry is complete only in this file, and destroying entries_ needs the
// full type.
CatalogueHarvester::~CatalogueHarvester() = default;

// Equal texts are kept once, in order of first appearance, so reading the same draft twice does
// not double its notes.
void CatalogueHarvester::note(std::string text) {
    if (std::find(report_.notes.begin(), report_.notes.end(), text) == report_.notes.end())
        report_.notes.push_back(std::move(text));
}

void CatalogueHarvester::sight(const std::string& table, ordered_json row,
                               const std::string& where) {
    // Counted before any comparison, so repeated and conflicting sightings are included in the
    // total.
    ++report_.sightings;
    // Rows from a catalogue file carry their table inside; it is dropped because the entry stores
    // it separately and report() puts it back as the first key.
    row.erase("table");
    std::string name = display_of(row);
    auto key = std::make_pair(table, name);
    auto it = index_.find(key);
    // The first sighting is stored whole, and its position in entries_ goes into index_. Positions
    // stay valid as the vector grows, where pointers or references would not.
    if (it == index_.end()) {
        Entry entry{table, row, where, {}};
        if (const char* k = duration_key(row)) entry.durations[row[k].get<double>()] = 1;
        index_.emplace(key, entries_.size());
        entries_.push_back(std::move(entry));
        return;
    }
    Entry& entry = entries_[it->second];
    // A row with other identifiers is reported and then discarded: it fills no gaps and its
    // duration is not counted. The message is built from the merged entry and both places, so only
    // an exact repeat is suppressed.
    if (!same_ids(entry.row, row)) {
        std::string message =
            fmt::format("{}.{} (\"{}\"): {} in {}, but {} in {}", table, make_identifier(name),
                        name, ids_text(entry.row), entry.first_where, ids_text(row), where);
        if (std::find(report_.conflicts.begin(), report_.conflicts.end(), message) ==
            report_.conflicts.end())
            report_.conflicts.push_back(std::move(message));
        return;
    }
    // Fill what the first sighting lacked.
    for (const char* k : {"effect_id", "md5"})
        if (text_field(entry.row, k).empty() && !text_field(row, k).empty()) entry.row[k] = row[k];
    // Parameters are taken over whole, and only when the entry has none. A first sighting whose
    // list was incomplete can thus be completed by a later draft, but two differing lists are
    // never mixed.
    if (row.contains("params") && !row["params"].empty() &&
        (!entry.row.contains("params") || entry.row["params"].empty()))
        entry.row["params"] = row["params"];
    if (const char* k = duration_key(row)) ++entry.durations[row[k].get<double>()];
}

void CatalogueHarvester::add_content(const ordered_json& content, const std::string& source) {
    if (!content.is_object()) {
        report_.skipped.push_back(source + ": not a draft content object");
        return;
    }
    // Without a materials object nothing can be harvested, so the source is listed as skipped and
    // does not count towards files_read.
    auto materials_it = content.find("materials");
    if (materials_it == content.end() || !materials_it->is_object()) {
        report_.skipped.push_back(source + ": no \"materials\" object");
        return;
    }
    const ordered_json& materials = *materials_it;
    ++report_.files_read;

    // Which group each material belongs to, and which group owns the records
    // that segments name in "extra_material_refs".
    std::map<std::string, std::string> group_of, owner_group;
    // This pass must finish before the tracks are walked, because a segment is resolved to its
    // group by looking up its material_id here.
    for (const auto& [group, entries] : materials.items())
        if (entries.is_array())
            for (const auto& e : entries)
                if (auto id = text_field(e, "id"); !id.empty()) group_of[id] = group;
    for (const auto& track : list_field(content, "tracks"))
        for (const auto& segment : list_field(track, "segments")) {
            auto g = group_of.find(text_field(segment, "material_id"));
            if (g == group_of.end()) continue;
            // If several segments name the same record, emplace keeps the first owner found. For
            // example, a segment whose material lies in "videos" makes "videos" the owner of each
            // record it refers to, and the animation sets below depend on that.
            for (const auto& ref : list_field(segment, "extra_material_refs"))
                if (ref.is_string()) owner_group.emplace(ref.get<std::string>(), g->second);
        }

    auto where = [&](const char* group, size_t i) {
        return fmt::format("{} materials.{}[{}]", source, group, i);
    };
    // Common checks; returns false (with a note) when the entry cannot become a row.
    auto usable = [&](const std::string& w, const std::string& table, const std::string& name,
                      const std::string& resource_id, const std::string& effect_id,
                      bool needs_effect_id) {
        // The name is tested through make_identifier(), so a name that is not empty but yields no
        // identifier is refused too.
        if (make_identifier(name).empty()) {
            note(fmt::format("{}: {} entry without a usable name", w, table));
            return false;
        }
        if (!digits(resource_id) || (needs_effect_id && !digits(effect_id))) {
            note(fmt::format("{}: {} \"{}\" without a usable resource_id/effect_id", w, table,
                             name));
            return false;
        }
        return true;
    };
    auto effect_row = [&](const ordered_json& e, const std::string& table, const std::string& w,
                          const char* params_key, bool with_effect_id) {
        std::string name = text_field(e, "name");
        std::string resource_id = text_field(e, "resource_id");
        std::string effect_id = with_effect_id ? text_field(e, "effect_id") : std::string();
        if (!usable(w, table, name, resource_id, effect_id, with_effect_id)) return;
        std::vector<EffectParam> params;
        if (params_key) {
            // Incomplete parameters cost only the parameters: the row itself is still recorded,
            // with a note, as its identifiers are usable without them.
            if (auto p = params_of(list_field(e, params_key)))
                params = std::move(*p);
            else
                note(fmt::format("{}: parameters of \"{}\" are incomplete; left out", w, name));
        }
        sight(table,
              without_vip(catalogue_row_json(
                  table, EffectMeta(name, false, resource_id, effect_id, "", std::move(params)))),
              w);
    };

    const auto& video_effects = list_field(materials, "video_effects");
    for (size_t i = 0; i < video_effects.size(); ++i) {
        const auto& e = video_effects[i];
        std::string type = text_field(e, "type");
        const char* table = type == "video_effect"  ? "VideoSceneEffectType"
                            : type == "face_effect" ? "VideoCharacterEffectType"
                                                    : nullptr;
        if (!table) {
            note(fmt::format("{}: video effect of type \"{}\" has no table",
                             where("video_effects", i), type));
            continue;
        }
        effect_row(e, table, where("video_effects", i), "adjust_params", true);
    }

    const auto& effects = list_field(materials, "effects");
    for (size_t i = 0; i < effects.size(); ++i) {
        // Entries of other types in this group are passed over without a note, unlike the video
        // effects above.
        std::string type = text_field(effects[i], "type");
        if (type == "filter")
            effect_row(effects[i], "FilterType", where("effects", i), nullptr, true);
        else if (type == "mix_mode")
            effect_row(effects[i], "MixModeType", where("effects", i), nullptr, true);
    }

    const auto& transitions = list_field(materials, "transitions");
    for (size_t i = 0; i < transitions.size(); ++i) {
        const auto& e = transitions[i];
        std::string w = where("transitions", i);
        std::string name = text_field(e, "name");
        std::string resource_id = text_field(e, "resource_id"),
                    effect_id = text_field(e, "effect_id");
        if (!usable(w, "TransitionType", name, resource_id, effect_id, true)) continue;
        auto duration = number_field(e, "duration");
        auto overlap = e.find("is_overlap");
        // A length of zero is accepted, a negative one is not. Both fields are required because
        // the row is built from them and no default would be an observation.
        if (!duration || *duration < 0 || overlap == e.end() || !overlap->is_boolean()) {
            note(fmt::format("{}: transition \"{}\" without duration or is_overlap", w, name));
            continue;
        }
        // The draft's length is divided by 1000000 to give seconds, so 500000 becomes 0.5.
        sight("TransitionType",
              without_vip(catalogue_row_json(
                  "TransitionType", TransitionMeta(name, false, resource_id, effect_id, "",
                                                   *duration / 1000000.0, overlap->get<bool>()))),
              w);
    }

    const auto& animation_sets = list_field(materials, "material_animations");
    for (size_t i = 0; i < animation_sets.size(); ++i) {
        const auto& set = animation_sets[i];
        std::string w = where("material_animations", i);
        std::string owner;
        // The owner stays empty when no segment with a known material refers to this set.
        if (auto o = owner_group.find(text_field(set, "id")); o != owner_group.end())
            owner = o->second;
        const auto& animations = list_field(set, "animations");
        for (size_t k = 0; k < animations.size(); ++k) {
            const auto& a = animations[k];
            std::string aw = fmt::format("{}.animations[{}]", w, k);
            // An owner other than "videos" or "texts" gives an empty kind, which matches no table
            // and ends in a note. Only a set without an owner may fall back on the animation's own
            // material_type, and then only for "video"; an ownerless text animation is noted
            // instead of guessed.
            std::string kind = owner == "videos" ? "video" : owner == "texts" ? "text" : "";
            if (owner.empty() && text_field(a, "material_type") == "video") kind = "video";
            std::string type = text_field(a, "type");
            static const std::map<std::pair<std::string, std::string>, const char*> tables = {
                {{"video", "in"}, "IntroType"},
                {{"video", "out"}, "OutroType"},
                {{"video", "group"}, "GroupAnimationType"},
                {{"text", "in"}, "TextIntro"},
                {{"text", "out"}, "TextOutro"},
                {{"text", "loop"}, "TextLoopAnim"}};
            auto t = tables.find({kind, type});
            if (t == tables.end()) {
                note(fmt::format("{}: animation \"{}\" of a {} (type \"{}\") has no table", aw,
                                 text_field(a, "name"),
                                 owner.empty() ? "segment of unknown kind" : owner, type));
                continue;
            }
            std::string name = text_field(a, "name");
            // In an animation the effect_id is stored under "id", unlike the effects and
            // transitions above, which have an "effect_id" key.
            std::string resource_id = text_field(a, "resource_id"), effect_id = text_field(a, "id");
            if (!usable(aw, t->second, name, resource_id, effect_id, true)) continue;
            auto duration = number_field(a, "duration");
            if (!duration || *duration < 0) {
                note(fmt::format("{}: animation \"{}\" without a duration", aw, name));
                continue;
            }
            sight(t->second,
                  without_vip(catalogue_row_json(
                      t->second, AnimationMeta(name, false, *duration / 1000000.0, resource_id,
                                               effect_id, ""))),
                  aw);
        }
    }

    const auto& audio_effects = list_field(materials, "audio_effects");
    for (size_t i = 0; i < audio_effects.size(); ++i) {
        const auto& e = audio_effects[i];
        std::string category = text_field(e, "category_id");
        // A record with no category_id key is taken as a tone. If the key is there but holds null
        // or an unlisted text, no table is chosen and the record is noted.
        const char* table = category == "sound_effect"     ? "AudioSceneEffectType"
                            : category == "speech_to_song" ? "SpeechToSongType"
                            : (category == "tone" || !e.contains("category_id")) ? "ToneEffectType"
                                                                                 : nullptr;
        if (!table) {
            note(fmt::format("{}: audio effect of category \"{}\" has no table",
                             where("audio_effects", i), category));
            continue;
        }
        // The record's "id" is the draft's own identifier, not the catalogue's.
        effect_row(e, table, where("audio_effects", i), "audio_adjust_params", false);
    }

    const auto& masks = list_field(materials, "masks");
    for (size_t i = 0; i < masks.size(); ++i) {
        const auto& e = masks[i];
        std::string w = where("masks", i);
        std::string name = text_field(e, "name"), resource_id = text_field(e, "resource_id");
        std::string resource_type = text_field(e, "resource_type");
        if (!usable(w, "MaskType", name, resource_id, "", false)) continue;
        // A ratio must be present and above zero; a missing config is treated like a missing
        // ratio, so the check below covers both.
        auto ratio = e.contains("config") ? number_field(e["config"], "aspectRatio") : std::nullopt;
        if (resource_type.empty() || !ratio || *ratio <= 0) {
            note(fmt::format("{}: mask \"{}\" without resource_type or aspect ratio", w, name));
            continue;
        }
        sight("MaskType",
              catalogue_row_json("MaskType",
                                 MaskMeta(name, resource_type, resource_id, "", "", *ratio)),
              w);
    }

    // Fonts: a text's content names the font by resource_id only.
    const auto& fonts = builtin_->table<EffectMeta>("FontType");
    const auto& texts = list_field(materials, "texts");
    for (size_t i = 0; i < texts.size(); ++i) {
        // The content field is itself JSON held in a string, so it needs a second parse before its
        // styles can be read.
        std::string text = text_field(texts[i], "content");
        if (text.empty()) continue;
        ordered_json content_json;
        try {
            content_json = parse_json_text(text);
        } catch (const ValueError&) {
            continue;  // not JSON, or nested too deeply to be a text's content
        }
        for (const auto& style : list_field(content_json, "styles")) {
            if (!style.is_object() || !style.contains("font")) continue;
            std::string id = text_field(style["font"], "id");
            if (id.empty()) continue;
            // Fonts bypass sight(), as there is no name to merge them by, so the sighting is
            // counted here, whether or not the font turns out to be known.
            ++report_.sightings;
            bool known = false;
            // Positions without a record are skipped. The search compares resource_id because that
            // is all the draft gives, and it stops at the first match.
            for (size_t r = 0; r < fonts.size() && !known; ++r)
                if (auto rec = fonts.record_or_null(r); rec && rec->resource_id == id) known = true;
            if (known) continue;
            note(fmt::format(
                "{}: font resource_id {} has no name in the draft; add a FontType row with its "
                "display name by hand",
                where("texts", i), id));
        }
    }
}

void CatalogueHarvester::add_path(const fs::path& path) {
    // A path that does not exist throws, whereas a file that exists but cannot be read or parsed
    // is only listed as skipped, so one bad draft does not stop the others.
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw FileNotFoundError(fmt::format("\"{}\" does not exist", path_to_utf8(path)));
    std::vector<fs::path> files;
    if (fs::is_directory(path, ec)) {
        // A folder holding draft_content.json directly is taken as a single draft and its
        // subfolders are not searched. Otherwise the whole tree is walked, so a folder of many
        // drafts can be given at once.
        if (fs::is_regular_file(path / "draft_content.json", ec)) {
            files.push_back(path / "draft_content.json");
        } else {
            for (auto it = fs::recursive_directory_iterator(
                     path, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (it->path().filename() == "draft_content.json") files.push_back(it->path());
            // Directory iteration has no guaranteed order. Sorting makes the result repeatable,
            // since the first sighting decides an entry's identifiers and the place quoted in
            // messages.
            std::sort(files.begin(), files.end());
            if (files.empty())
                report_.skipped.push_back(path_to_utf8(path) + ": no draft_content.json found");
        }
    } else {
        files.push_back(path);
    }
    for (const auto& file : files) {
        std::string source = path_to_utf8(file);
        std::string bytes;
        try {
            bytes = read_file_bytes(file);  // refuses what is not a regular file
        } catch (const Error& e) {
            report_.skipped.push_back(source + ": cannot be read (" + e.what() + ")");
            continue;
        }
        ordered_json content;
        try {
            // JsonTooDeep is caught ahead of the more general ValueError; in the other order its
            // own message would never be reached.
            content = parse_json_text(bytes);
        } catch (const JsonTooDeep&) {
            report_.skipped.push_back(source + ": nested deeper than " +
                                      std::to_string(kMaxJsonDepth) +
                                      " levels (a damaged content file?)");
            continue;
        } catch (const ValueError&) {
            report_.skipped.push_back(source +
                                      ": not JSON (an encrypted or damaged content file?)");
            continue;
        }
        add_content(content, source);
    }
}

void CatalogueHarvester::add_catalogue_file(const fs::path& path) {
    // The file is read once: what was checked is what is taken.
    std::string text;
    try {
        text = read_file_bytes(path);
    } catch (const FileNotFoundError&) {
        throw;
    } catch (const Error& e) {
        // Other read errors are rethrown as the same type a missing file gives, with the original
        // exception attached as the cause, so callers handle one type.
        throw FileNotFoundError(fmt::format("catalogue file \"{}\" cannot be read: {}",
                                            path_to_utf8(path), e.what()),
                                std::current_exception());
    }
    // The whole text is loaded into a throwaway Catalogue before any row is sighted. A refused
    // file therefore leaves the harvester unchanged, and the loop below can read "table" without
    // checking it again.
    Catalogue check;  // refuses a malformed or self-contradicting file
    check.load_text(text, path.string());
    std::istringstream in(text);
    std::string line;
    size_t line_number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted before they are skipped, so the number in a message matches the
        // line in the file.
        ++line_number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ordered_json row = parse_json_text(line);
        std::string table = row["table"].get<std::string>();
        // The row keeps its is_vip here, unlike rows from drafts, but only if it is the first
        // sighting, as merging does not copy that key.
        sight(table, row, fmt::format("{} line {}", path_to_utf8(path), line_number));
    }
}

HarvestReport CatalogueHarvester::report() const {
    // Everything below changes copies, so the harvester can go on collecting and report() can be
    // called again without conflicts being added twice.
    HarvestReport out = report_;
    for (const Entry& entry : entries_) {
        ordered_json row = entry.row;
        if (const char* k = duration_key(row)) {
            // The length seen most often (the first of equals).
            double best = row[k].get<double>();
            size_t best_count = 0;
            // With 0.5 seen once and 0.8 twice, 0.8 is chosen. On a tie the first sighting's
            // length wins if it is among the tied; otherwise the shortest does, because the map
            // runs in ascending order.
            for (const auto& [seconds, count] : entry.durations)
                if (count > best_count || (count == best_count && seconds == row[k].get<double>()))
                    best = seconds, best_count = count;
            row[k] = best;
        }
        std::string name = display_of(row);
        const CatalogueTableBase& table = builtin_->table(entry.table);
        // A name that is listed but has no record counts as new, as there are no identifiers to
        // compare. A match in name with different identifiers becomes a conflict and is left out
        // of the rows.
        if (auto position = table.find_display_name(name);
            position && table.has_record(*position)) {
            ordered_json shipped = Catalogue::row_json(table, *position);
            if (same_ids(shipped, row)) {
                ++out.known;
            } else {
                out.conflicts.push_back(
                    fmt::format("{}.{} (\"{}\"): {} in {}, but {} in the built-in tables",
                                entry.table, make_identifier(name), name, ids_text(row),
                                entry.first_where, ids_text(shipped)));
            }
            continue;
        }
        ordered_json full;
        // ordered_json keeps insertion order, so setting the table first makes it the first key of
        // the written line.
        full["table"] = entry.table;
        for (auto& [key, value] : row.items()) full[key] = value;
        out.rows.push_back(std::move(full));
    }
    return out;
}

// Paths are read in the order given, and a missing one throws before a report is made, so no
// partial result is returned.
HarvestReport harvest_catalogue(const std::vector<fs::path>& paths) {
    CatalogueHarvester harvester;
    for (const auto& path : paths) harvester.add_path(path);
    return harvester.report();
}

void write_catalogue_rows(const std::vector<ordered_json>& rows, const fs::path& path) {
    std::string text;
    // Each row becomes one line, the form add_catalogue_file() reads back; line breaks inside
    // strings are escaped by dump(). Non-ASCII text is written as it is, and invalid UTF-8 is
    // replaced where the default handler would throw.
    for (const auto& row : rows)
        text += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A bare file name has no parent path, and there is then no directory to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    write_file_atomically(path, text);
}

}  // namespace kestrum
