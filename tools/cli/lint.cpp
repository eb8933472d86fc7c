/*
 * Walks a draft's JSON content, collects findings with a severity, a path and a message, and
 * renders them as text or JSON. A Linter serves one call: it refers to the content, builds an
 * index of the materials, checks the materials, then the tracks, whose segments are resolved
 * through that index, and at last the draft's duration against the latest segment end. Parts of
 * the wrong shape are reported or passed over, so one broken record does not stop the walk.
 * Resource identifiers are compared with a set built on first use and kept for the life of the
 * process, so extra catalogues have to be loaded before the first check.
 */
#include "lint.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unordered_set>

#include "cli_common.hpp"
#include "draft_view.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/text_segment.hpp"
#include "kestrum/time_util.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

// `info` is the default branch, so a value outside the enum gets a name as well. The results are
// string literals and need no freeing.
const char* severity_name(Severity severity) {
    switch (severity) {
        case Severity::error: return "error";
        case Severity::warning: return "warning";
        default: return "info";
    }
}

namespace {

// Calls nest to build longer paths: at(at("tracks", 2) + ".segments", 5) gives
// "tracks[2].segments[5]".
std::string at(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Material groups whose records name a resource of the editor's catalogue.
const char* const kCatalogueGroups[] = {"video_effects", "effects", "transitions",
                                        "audio_effects", "masks"};

// Every resource identifier the catalogue knows.
const std::unordered_set<std::string>& catalogue_resource_ids() {
    // The lambda runs on the first call, and later calls return the same set. Going through the
    // tables for each record instead would build every row as JSON again and again.
    static const std::unordered_set<std::string> ids = [] {
        std::unordered_set<std::string> out;
        Catalogue& catalogue = Catalogue::global();
        for (const CatalogueTableBase* table : catalogue.tables()) {
            for (size_t i = 0; i < table->size(); ++i) {
                if (!table->has_record(i)) continue;
                json row = Catalogue::row_json(*table, i);
                // Rows without a resource_id add nothing, and an identifier that several tables
                // share is stored once.
                if (auto id = text_at(row, "resource_id")) out.insert(*id);
            }
        }
        return out;
    }();
    return ids;
}

// Good for a single run: run() moves the findings out and leaves the list in an unspecified state.
// The content is held by reference and must outlive the object.
class Linter {
  public:
    explicit Linter(const json& content) : content_(content), materials_(content) {}

    std::vector<Finding> run() {
        // Nothing can be looked up in a content that is not an object, so the run ends with this
        // one finding. Its path is empty because the fault lies with the root; findings_text shows
        // that as "(content)".
        if (!content_.is_object()) {
            add(Severity::error, "", "the content is not a JSON object");
            return std::move(findings_);
        }
        // This order decides the order of the report. The checks do not depend on each other,
        // because the material index is already built in the constructor.
        check_materials();
        check_tracks();
        // A member is not moved implicitly on return; without std::move the whole list would be
        // copied.
        return std::move(findings_);
    }

  private:
    void add(Severity s, std::string path, std::string message) {
        findings_.push_back({s, std::move(path), std::move(message)});
    }

    void check_materials() {
        const json* materials = member(content_, "materials");
        if (!materials || !materials->is_object()) {
            // Ends the material checks alone; run() goes on to the tracks.
            add(Severity::error, "materials", "missing or not an object");
            return;
        }
        // Missing files come ahead of the resource findings. missing_media returns a fresh vector,
        // so its elements can be moved from.
        for (Finding& f : missing_media(content_)) findings_.push_back(std::move(f));
        const auto& known = catalogue_resource_ids();
        auto check_resource = [&](const json& record, const std::string& path) {
            // The name serves the message only; a record without one is still checked, and the
            // part in brackets is left out.
            const std::string name = text_at(record, "name").value_or("");
            const std::string shown = name.empty() ? "" : " (\"" + name + "\")";
            for (const char* key : {"resource_id", "effect_id"}) {
                // A key that is absent passes. One that is present but empty, or not a string, is
                // reported: "effect_id": "" is an error, while no effect_id at all is not.
                const json* v = member(record, key);
                if (v && (!v->is_string() || v->get<std::string>().empty()))
                    add(Severity::error, path + "." + key,
                        std::string("catalogue record without its ") + key + shown +
                            ": the editor cannot fetch the resource");
            }
            // An empty identifier was reported just above and is skipped here, so it yields one
            // finding instead of two. The lookup covers resource_id; effect_id is checked for
            // presence of a value but not against the catalogue.
            if (auto id = text_at(record, "resource_id"); id && !id->empty() && !known.count(*id))
                add(Severity::info, path + ".resource_id",
                    "resource " + *id + shown + " is not in the catalogue");
        };
        for (const char* group : kCatalogueGroups) {
            const json* list = member(*materials, group);
            if (!list || !list->is_array()) continue;
            for (size_t i = 0; i < list->size(); ++i)
                check_resource((*list)[i], at(std::string("materials.") + group, i));
        }
        // Animations sit one level deeper than the groups above: a record holds a list of its own,
        // so the path carries two indexes, as in materials.material_animations[0].animations[1].
        if (const json* list = member(*materials, "material_animations"); list && list->is_array()) {
            for (size_t i = 0; i < list->size(); ++i) {
                const json* anims = member((*list)[i], "animations");
                if (!anims || !anims->is_array()) continue;
                for (size_t k = 0; k < anims->size(); ++k)
                    check_resource((*anims)[k],
                                   at(at("materials.material_animations", i) + ".animations", k));
            }
        }
        if (const json* list = member(*materials, "texts"); list && list->is_array()) {
            for (size_t i = 0; i < list->size(); ++i) check_text((*list)[i], at("materials.texts", i));
        }
    }

    // The `content` of a text material is a string that holds JSON itself, so it is parsed a
    // second time here. The steps build on each other, and the first one that fails ends the check
    // of this record.
    void check_text(const json& record, const std::string& path) {
        auto content = text_at(record, "content");
        if (!content) return;
        json parsed;
        try {
            parsed = parse_json_text(*content);
        } catch (const JsonTooDeep&) {
            add(Severity::error, path + ".content",
                "the styled text nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
            return;
        } catch (const ValueError&) {
        }
        // After a ValueError `parsed` is still the null it started as, so text that does not parse
        // is reported here together with JSON of another type.
        if (!parsed.is_object()) {
            add(Severity::error, path + ".content", "the styled text is not a JSON object");
            return;
        }
        auto text = text_at(parsed, "text");
        if (!text) return;
        size_t length = 0;
        try {
            // Style ranges are measured in characters, so the length must be too: "你好" takes 6
            // bytes but counts as 2, and a range ending at 3 is already beyond it.
            length = utf8_code_points(*text);
        } catch (const std::exception&) {
            add(Severity::error, path + ".content", "the text is not valid UTF-8");
            return;
        }
        const json* styles = member(parsed, "styles");
        if (!styles || !styles->is_array()) return;
        for (size_t s = 0; s < styles->size(); ++s) {
            const json* range = member((*styles)[s], "range");
            // A range that is not a pair of numbers is passed over without a finding;
            // get<double>() below relies on this test.
            if (!range || !range->is_array() || range->size() != 2 || !(*range)[0].is_number() ||
                !(*range)[1].is_number())
                continue;
            double a = (*range)[0].get<double>(), b = (*range)[1].get<double>();
            // Both ends may touch the text's end and a range may be empty. For 5 characters [0, 5]
            // and [5, 5] pass, while [0, 6] and [3, 2] are reported.
            if (a < 0 || b < a || b > static_cast<double>(length)) {
                std::ostringstream m;
                m << "style range [" << (*range)[0].dump() << ", " << (*range)[1].dump()
                  << "] lies beyond the text of " << length << " characters";
                add(Severity::error, path + ".content.styles[" + std::to_string(s) + "].range",
                    m.str());
            }
        }
    }

    // Two stages for a track: the first loop checks segments one by one and gathers those with a
    // readable time range, then the sorted list serves the checks that need neighbours. The latest
    // end is carried across tracks for the comparison with the draft's duration.
    void check_tracks() {
        const json* tracks = member(content_, "tracks");
        if (!tracks || !tracks->is_array()) {
            add(Severity::error, "tracks", "missing or not a list");
            return;
        }
        int64_t timeline_end = 0;
        std::string last_path;
        for (size_t t = 0; t < tracks->size(); ++t) {
            const std::string tpath = at("tracks", t);
            // Text and sticker segments name a speed record first that the
            // draft does not carry (the editor keeps their speeds unregistered).
            const std::string kind = text_at((*tracks)[t], "type").value_or("");
            const bool unregistered_speed = kind == "text" || kind == "sticker";
            const json* segments = member((*tracks)[t], "segments");
            if (!segments || !segments->is_array()) continue;
            std::vector<Placed> placed;
            placed.reserve(segments->size());
            for (size_t i = 0; i < segments->size(); ++i) {
                const json& s = (*segments)[i];
                const std::string spath = at(tpath + ".segments", i);
                // Stays null when the identifier is missing or unknown; check_source then has no
                // media length to compare with and returns.
                const MaterialIndex::Entry* material = nullptr;
                if (auto id = text_at(s, "material_id")) {
                    material = materials_.find(*id);
                    if (!material)
                        add(Severity::error, spath + ".material_id",
                            "no material with identifier " + *id);
                } else {
                    add(Severity::error, spath + ".material_id", "missing");
                }
                if (const json* refs = member(s, "extra_material_refs"); refs && refs->is_array()) {
                    for (size_t r = 0; r < refs->size(); ++r) {
                        const json& ref = (*refs)[r];
                        // The exemption covers the first entry, and only if it is a string. A
                        // number or null in that place is still reported.
                        if (r == 0 && unregistered_speed && ref.is_string()) continue;
                        // The type is tested first because get<std::string>() throws on a value
                        // that is not a string.
                        if (!ref.is_string() || !materials_.find(ref.get<std::string>()))
                            add(Severity::error, at(spath + ".extra_material_refs", r),
                                "no material with identifier " + (ref.is_string() ? ref.get<std::string>() : ref.dump()));
                    }
                }
                const json* target = member(s, "target_timerange");
                auto start = target ? integer_at(*target, "start") : std::nullopt;
                auto duration = target ? integer_at(*target, "duration") : std::nullopt;
                if (!start || !duration) {
                    add(Severity::error, spath + ".target_timerange", "missing or not a time range");
                    // Without a time range the segment cannot be placed, so it takes no part in
                    // the source, overrun, overlap and duration checks.
                    continue;
                }
                if (*duration < 0)
                    add(Severity::error, spath + ".target_timerange", "negative duration");
                // The index is kept because sorting breaks the link between a position in `placed`
                // and the segment's position in the JSON list.
                placed.push_back({*start, *start + *duration, i});
                // The comparison is strict, so when several segments end at the same latest moment
                // the first one met is named in the message.
                if (*start + *duration > timeline_end) {
                    timeline_end = *start + *duration;
                    last_path = spath;
                }
                check_source(s, spath, material);
            }
            // std::sort is not stable; the index settles equal starts and keeps the report the
            // same from run to run.
            std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
                return a.start != b.start ? a.start < b.start : a.index < b.index;
            });
            // The neighbour passed on is the next one in time, which need not be the next in the
            // JSON list. The last segment gets null.
            for (size_t k = 0; k < placed.size(); ++k)
                check_overruns((*segments)[placed[k].index], at(tpath + ".segments", placed[k].index),
                               placed[k], k + 1 < placed.size() ? &placed[k + 1] : nullptr);
            // Segments are compared with the one that reaches furthest so far, not with the one
            // just before. With spans 0-10, 2-3 and 5-6 the third is clear of the second but lies
            // inside the first, and is reported against it. A start equal to the furthest end is
            // no overlap, and a segment without positive length is not reported.
            const Placed* furthest = nullptr;
            for (const Placed& p : placed) {
                if (furthest && p.start < furthest->end && p.end > p.start) {
                    add(Severity::error, at(tpath + ".segments", p.index) + ".target_timerange",
                        "overlaps " + at(tpath + ".segments", furthest->index) + " (" +
                            Timerange(p.start, p.end - p.start).str() + " against " +
                            Timerange(furthest->start, furthest->end - furthest->start).str() + ")");
                }
                if (!furthest || p.end > furthest->end) furthest = &p;
            }
        }
        auto duration = integer_at(content_, "duration");
        if (!duration)
            add(Severity::error, "duration", "missing or not a number");
        else if (*duration < timeline_end)
            add(Severity::warning, "duration",
                "the draft lasts " + seconds_text(*duration) + " but " + last_path + " ends at " +
                    seconds_text(timeline_end) + ": the editor cuts the timeline there");
    }

    // A segment's span on its track. `end` is the first moment after it, and `index` is its
    // position in the JSON list.
    struct Placed {
        int64_t start, end;
        size_t index;
    };

    // What a segment carries that must fit into it: keyframes, fades,
    // animations, and a transition into the segment after it on its track.
    void check_overruns(const json& s, const std::string& spath, const Placed& p, const Placed* next) {
        // Keyframe offsets, fades and animation starts count from the segment's own start, so they
        // are compared with this length and not with positions on the timeline.
        const int64_t length = p.end - p.start;
        if (const json* lists = member(s, "common_keyframes"); lists && lists->is_array()) {
            for (size_t l = 0; l < lists->size(); ++l) {
                const json* frames = member((*lists)[l], "keyframe_list");
                if (!frames || !frames->is_array()) continue;
                for (size_t k = 0; k < frames->size(); ++k) {
                    auto offset = integer_at((*frames)[k], "time_offset");
                    // Both borders are allowed: in a segment of length 100 the offsets 0 and 100
                    // pass, -1 and 101 do not.
                    if (offset && (*offset < 0 || *offset > length))
                        add(Severity::warning,
                            at(at(spath + ".common_keyframes", l) + ".keyframe_list", k) + ".time_offset",
                            "keyframe at " + seconds_text(*offset) + " lies outside the segment of " +
                                seconds_text(length));
                }
            }
        }
        const json* refs = member(s, "extra_material_refs");
        if (!refs || !refs->is_array()) return;
        for (const json& ref : *refs) {
            if (!ref.is_string()) continue;
            const MaterialIndex::Entry* entry = materials_.find(ref.get<std::string>());
            // No finding here, since check_tracks has already dealt with references that lead
            // nowhere.
            if (!entry) continue;
            const json& record = *entry->record;
            const std::string where = "materials." + entry->group + " " + ref.get<std::string>();
            if (entry->group == "audio_fades") {
                int64_t in = integer_at(record, "fade_in_duration").value_or(0);
                int64_t out = integer_at(record, "fade_out_duration").value_or(0);
                // The two fades must fit side by side: in a segment of length 10, 5 and 5 pass,
                // while 6 and 5 make 11 and are reported. A fade the record does not name counts
                // as 0.
                if (in < 0 || out < 0 || in + out > length)
                    add(Severity::warning, spath + ".extra_material_refs",
                        "fades of " + seconds_text(in) + " in and " + seconds_text(out) +
                            " out (" + where + ") do not fit into the segment of " + seconds_text(length));
            } else if (entry->group == "material_animations") {
                const json* anims = member(record, "animations");
                if (!anims || !anims->is_array()) continue;
                for (const json& a : *anims) {
                    auto start = integer_at(a, "start");
                    auto duration = integer_at(a, "duration");
                    if (!start || !duration) continue;
                    // The end matters as well as the start: in a segment of length 10 an animation
                    // from 7 that lasts 4 would end at 11.
                    if (*start < 0 || *duration < 0 || *start + *duration > length)
                        add(Severity::warning, spath + ".extra_material_refs",
                            "the " + text_at(a, "type").value_or("") + " animation \"" +
                                text_at(a, "name").value_or("") + "\" plays " +
                                Timerange(*start, *duration).str() + " (" + where +
                                ") outside the segment of " + seconds_text(length));
                }
            } else if (entry->group == "transitions") {
                const std::string name = "the transition \"" + text_at(record, "name").value_or("") + "\"";
                auto duration = integer_at(record, "duration").value_or(0);
                // The cases exclude each other and a transition gets one warning at most. The
                // length is compared last, because it means something only when a next segment
                // starts exactly where this one ends.
                if (!next) {
                    add(Severity::warning, spath + ".extra_material_refs",
                        name + " (" + where + ") follows the last segment of its track: nothing to pass into");
                } else if (next->start != p.end) {
                    add(Severity::warning, spath + ".extra_material_refs",
                        name + " (" + where + ") leads into a gap: the next segment starts at " +
                            seconds_text(next->start) + ", this one ends at " + seconds_text(p.end));
                } else if (duration > std::min(length, next->end - next->start)) {
                    // The shorter neighbour sets the limit: between segments of 8 and 3 a
                    // transition of 4 is too long.
                    add(Severity::warning, spath + ".extra_material_refs",
                        name + " lasts " + seconds_text(duration) + " (" + where +
                            "), longer than a segment it joins (" + seconds_text(length) + " and " +
                            seconds_text(next->end - next->start) + ")");
                }
            }
        }
    }

    // Applies to videos and audios, whose records give the length of the media. A null source
    // range is accepted, and a missing number ends the check without a finding.
    void check_source(const json& s, const std::string& spath, const MaterialIndex::Entry* material) {
        const json* source = member(s, "source_timerange");
        if (!source || source->is_null() || !material) return;
        if (material->group != "videos" && material->group != "audios") return;
        auto start = integer_at(*source, "start");
        auto duration = integer_at(*source, "duration");
        auto length = integer_at(*material->record, "duration");
        if (!start || !duration || !length) return;
        // The range counts in the media's own time, so the segment's length on the timeline plays
        // no part. Of a file that lasts 10, start 6 with duration 4 just fits; duration 5 would
        // end at 11.
        if (*start < 0 || *start + *duration > *length)
            add(Severity::error, spath + ".source_timerange",
                "plays " + Timerange(*start, *duration).str() + " of a media file that lasts " +
                    seconds_text(*length));
    }

    const json& content_;
    MaterialIndex materials_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> lint_content(const json& content) { return Linter(content).run(); }

// False for an empty list, so a draft without findings counts as free of problems.
bool has_problems(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.severity != Severity::info; });
}

json findings_json(const std::string& draft, const std::vector<Finding>& findings) {
    json list = json::array();
    // Indexed by the enum's value: 0 error, 1 warning, 2 info. The order in Severity and the size
    // of this array have to change together, here and in findings_text.
    size_t counts[3] = {0, 0, 0};
    for (const Finding& f : findings) {
        ++counts[static_cast<int>(f.severity)];
        // ordered_json keeps the keys in the order written here, so it shows in the output.
        list.push_back({{"severity", severity_name(f.severity)}, {"path", f.path}, {"message", f.message}});
    }
    return {{"draft", draft},
            {"errors", counts[0]},
            {"warnings", counts[1]},
            {"infos", counts[2]},
            {"findings", list}};
}

std::string findings_text(const std::vector<Finding>& findings) {
    std::ostringstream out;
    size_t counts[3] = {0, 0, 0};
    for (const Finding& f : findings) {
        ++counts[static_cast<int>(f.severity)];
        // Paths and messages carry names and identifiers taken from the draft, so the whole text
        // goes through `printable`.
        out << severity_name(f.severity) << ": "
            << printable((f.path.empty() ? "(content)" : f.path) + ": " + f.message) << "\n";
    }
    // Written for an empty list too, as "0 errors, 0 warnings, 0 infos"; the plural falls away at
    // exactly 1.
    out << counts[0] << " error" << (counts[0] == 1 ? "" : "s") << ", " << counts[1] << " warning"
        << (counts[1] == 1 ? "" : "s") << ", " << counts[2] << " info" << (counts[2] == 1 ? "" : "s")
        << "\n";
    return out.str();
}

// Looks up the materials itself because it can be called without a Linter. If they are missing it
// returns an empty list; reporting that is left to check_materials.
std::vector<Finding> missing_media(const nlohmann::ordered_json& content) {
    std::vector<Finding> out;
    const json* materials = member(content, "materials");
    if (!materials || !materials->is_object()) return out;
    for (const char* group : {"videos", "audios"}) {
        const json* list = member(*materials, group);
        if (!list || !list->is_array()) continue;
        for (size_t i = 0; i < list->size(); ++i) {
            auto path = text_at((*list)[i], "path");
            // A record that names no file is not a missing file, and gives no finding.
            if (!path || path->empty()) continue;
            std::error_code ec;
            // With an error_code exists() does not throw; it returns false on failure, so a file
            // whose status cannot be read is listed as not found.
            if (!fs::exists(utf8_to_path(*path), ec))
                out.push_back({Severity::error, at(std::string("materials.") + group, i) + ".path",
                               "media file not found: " + *path});
        }
    }
    return out;
}

}  // namespace kestrum::cli
