/*
 * Reduces a draft's JSON to a plain view of tracks, segments and attachments, and prints that view
 * as JSON or as text. The content is loaded from a folder or a file; make_draft_view indexes the
 * materials by id, then walks the tracks and resolves each segment's material and extra references
 * through that index. The small readers at the top treat a missing or mistyped value as absent, so
 * an incomplete draft still gives a view. Both printers read only the view and take a track's
 * position in it as its render order.
 */
#include "draft_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

// Returns null both for a missing key and for a value that is not an object, so callers can look
// up nested values without checking the type first. The pointer leads into the given object and is
// valid only while that stays alive and unchanged.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> integer_at(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
        return std::nullopt;
    }
    if (v->is_number_float()) {
        // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow; it drops the
        // fraction, 1.9 becoming 1. Infinities and NaN give nullopt.
        double d = v->get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> text_at(const json& object, const char* key) {
    const json* v = member(object, key);
    // An empty string counts as present; callers that want a usable name test for that themselves.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Maps each id to its group and record. The entries point into content, which must outlive the
// index and stay unchanged. emplace keeps the first record when an id occurs twice, and records
// without a text id are left out.
MaterialIndex::MaterialIndex(const json& content) {
    const json* materials = member(content, "materials");
    if (!materials || !materials->is_object()) return;
    for (const auto& [group, list] : materials->items()) {
        if (!list.is_array()) continue;
        for (const json& record : list) {
            if (auto id = text_at(record, "id")) by_id.emplace(*id, Entry{group, &record});
        }
    }
}

const MaterialIndex::Entry* MaterialIndex::find(const std::string& id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &it->second;
}

fs::path content_file_of(const fs::path& draft) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no folder and is returned as
    // it is, without an exception from here.
    if (fs::is_directory(draft, ec)) return draft / "draft_content.json";
    return draft;
}

json load_content(const fs::path& draft) {
    return load_draft_content(content_file_of(draft));
}

std::string seconds_text(int64_t micros) {
    char buffer[48];
    // 1500000 gives 1.500s, and 1234567 is rounded to 1.235s.
    std::snprintf(buffer, sizeof buffer, "%.3fs", static_cast<double>(micros) / 1e6);
    return buffer;
}

namespace {

std::string file_name_of(const std::string& path) {
    // Accepts both separators whatever the system, since a draft may hold paths written on another
    // one: /clips/a.mp4 and C:\clips\a.mp4 both give a.mp4.
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The text of a text material: its "content" holds the styled text as JSON.
std::string text_of(const json& record) {
    auto content = text_at(record, "content");
    if (!content) return {};
    json parsed;
    try {
        parsed = parse_json_text(*content);
    } catch (const ValueError&) {
        return {};  // lint reports it
    }
    // JSON that parses but is no object, or has no string under "text", gives nothing here and
    // ends in the empty string below.
    if (auto t = text_at(parsed, "text")) return *t;
    return {};
}

// Tries the fields that suit the group, then the general name, then the group itself. A video with
// an empty material_name and no path, for example, falls through to its name.
std::string label_of(const MaterialIndex::Entry& entry) {
    const json& r = *entry.record;
    if (entry.group == "videos") {
        if (auto n = text_at(r, "material_name"); n && !n->empty()) return *n;
        if (auto p = text_at(r, "path")) return file_name_of(*p);
    } else if (entry.group == "audios") {
        if (auto n = text_at(r, "name"); n && !n->empty()) return *n;
        if (auto p = text_at(r, "path")) return file_name_of(*p);
    } else if (entry.group == "texts") {
        // Returned even when empty, so a text without words is not labelled with its group.
        return text_of(r);
    } else if (entry.group == "stickers") {
        if (auto id = text_at(r, "resource_id")) return "sticker " + *id;
    }
    if (auto n = text_at(r, "name"); n && !n->empty()) return *n;
    return entry.group;
}

}  // namespace

DraftView make_draft_view(const json& content, const std::string& source) {
    DraftView view;
    view.source = source;
    if (const json* canvas = member(content, "canvas_config")) {
        view.width = integer_at(*canvas, "width").value_or(0);
        view.height = integer_at(*canvas, "height").value_or(0);
    }
    if (const json* fps = member(content, "fps"); fps && fps->is_number())
        view.fps = fps->get<double>();
    view.duration = integer_at(content, "duration").value_or(0);
    // Built once, before the loop, so that segments look up their materials by id instead of
    // searching the groups; it points into content, which the caller keeps alive during the call.
    MaterialIndex materials(content);
    const json* tracks = member(content, "tracks");
    // Without a track list the view still carries the canvas, frame rate and duration read above.
    if (!tracks || !tracks->is_array()) return view;
    for (const json& track : *tracks) {
        TrackView t;
        t.kind = text_at(track, "type").value_or("?");
        t.name = text_at(track, "name").value_or("");
        if (const json* m = member(track, "attribute"); m && m->is_number_integer())
            t.mute = m->get<int64_t>() != 0;
        const json* segments = member(track, "segments");
        if (segments && segments->is_array()) {
            for (const json& s : *segments) {
                SegmentView seg;
                seg.id = text_at(s, "id").value_or("");
                if (const json* r = member(s, "target_timerange")) {
                    seg.start = integer_at(*r, "start").value_or(0);
                    seg.duration = integer_at(*r, "duration").value_or(0);
                }
                seg.material_id = text_at(s, "material_id").value_or("");
                // An unknown id leaves the group empty, which draft_view_text shows as "(material
                // not found)".
                if (const auto* entry = materials.find(seg.material_id)) {
                    seg.material_group = entry->group;
                    seg.label = label_of(*entry);
                }
                if (const json* refs = member(s, "extra_material_refs"); refs && refs->is_array()) {
                    for (const json& ref : *refs) {
                        if (!ref.is_string()) continue;
                        const auto* entry = materials.find(ref.get<std::string>());
                        // A reference that matches no material is dropped without a trace in the
                        // view, unlike a segment's own missing material.
                        if (!entry || entry->group == "speeds") continue;
                        AttachmentView a{entry->group,
                                         text_at(*entry->record, "type").value_or(entry->group),
                                         text_at(*entry->record, "name").value_or("")};
                        if (entry->group == "material_animations") {
                            // One record holds the segment's animations.
                            if (const json* list = member(*entry->record, "animations");
                                list && list->is_array()) {
                                // A record with two animations gives two attachments; the continue
                                // below keeps the record itself from being added as a third.
                                for (const json& anim : *list) {
                                    seg.attachments.push_back(
                                        {entry->group, text_at(anim, "type").value_or("animation"),
                                         text_at(anim, "name").value_or("")});
                                }
                            }
                            continue;
                        }
                        // Kept apart from the attachments; when a segment refers to several
                        // transitions, the last one stands.
                        if (entry->group == "transitions")
                            seg.transition = a;
                        else
                            seg.attachments.push_back(std::move(a));
                    }
                }
                // The maximum over the segments of all tracks, taken before seg is moved away; it
                // can differ from the duration the draft states.
                view.timeline_end = std::max(view.timeline_end, seg.end());
                t.segments.push_back(std::move(seg));
            }
        }
        // The draft's list need not be in time order; a stable sort keeps its order for segments
        // that start together.
        std::stable_sort(t.segments.begin(), t.segments.end(),
                         [](const SegmentView& a, const SegmentView& b) { return a.start < b.start; });
        // Tracks are not sorted, because their index in the view becomes the render order in both
        // outputs.
        view.tracks.push_back(std::move(t));
    }
    return view;
}

// Keys come out in the order they are set here, as ordered_json keeps it. Times stay in
// microseconds, while the text form shows seconds.
json draft_view_json(const DraftView& view) {
    json out;
    out["draft"] = view.source;
    out["canvas"] = {{"width", view.width}, {"height", view.height}};
    out["fps"] = view.fps;
    out["duration"] = view.duration;
    out["timeline_end"] = view.timeline_end;
    json tracks = json::array();
    for (size_t i = 0; i < view.tracks.size(); ++i) {
        const TrackView& t = view.tracks[i];
        json segments = json::array();
        for (const SegmentView& s : t.segments) {
            // Starts as an array because a default json value is null: a segment without
            // attachments then gives [] and not null.
            json attachments = json::array();
            for (const auto& a : s.attachments)
                attachments.push_back({{"group", a.group}, {"kind", a.kind}, {"name", a.name}});
            json seg = {{"id", s.id},
                        {"start", s.start},
                        {"duration", s.duration},
                        {"material_id", s.material_id},
                        {"material_group", s.material_group},
                        {"label", s.label},
                        {"attachments", attachments}};
            // The key is absent, not null, when the segment has no transition.
            if (s.transition)
                seg["transition"] = {{"name", s.transition->name}};
            segments.push_back(std::move(seg));
        }
        tracks.push_back({{"render_order", i},
                          {"kind", t.kind},
                          {"name", t.name},
                          {"mute", t.mute},
                          {"segments", segments}});
    }
    out["tracks"] = tracks;
    return out;
}

std::string draft_view_text(const DraftView& view) {
    std::ostringstream out;
    out << "draft:    " << view.source << "\n";
    out << "canvas:   " << view.width << "x" << view.height << ", " << view.fps << " fps\n";
    out << "duration: " << seconds_text(view.duration);
    // A stated duration of 4000000 with segments ending at 5000000 prints 4.000s (segments end at
    // 5.000s).
    if (view.timeline_end != view.duration)
        out << " (segments end at " << seconds_text(view.timeline_end) << ")";
    out << "\n";
    out << "tracks (" << view.tracks.size() << ", in render order, bottom first):\n";
    for (size_t i = 0; i < view.tracks.size(); ++i) {
        const TrackView& t = view.tracks[i];
        out << "  " << i << " " << t.kind << " \"" << t.name << "\"" << (t.mute ? " (muted)" : "")
            << ", " << t.segments.size() << " segment" << (t.segments.size() == 1 ? "" : "s")
            << "\n";
        for (const SegmentView& s : t.segments) {
            // Works on a copy, the view being const, and turns newlines into spaces so that each
            // segment stays on one line.
            std::string label = s.label;
            for (char& c : label)
                if (c == '\n') c = ' ';
            out << "    " << seconds_text(s.start) << " - " << seconds_text(s.end()) << "  "
                << (s.material_group.empty() ? "(material not found)" : s.material_group) << " \""
                << label << "\"";
            // Kind "in" with the name "Zoom" prints as +in "Zoom"; without a name the quotes are
            // left out too.
            for (const auto& a : s.attachments)
                out << " +" << a.kind << (a.name.empty() ? "" : " \"" + a.name + "\"");
            if (s.transition) out << " -> transition \"" << s.transition->name << "\"";
            out << "\n";
        }
    }
    return out.str();
}

}  // namespace kestrum::cli
