// Template editing of the draft document: picking template tracks, copying a
// track with its materials from another document, replacing materials and
// texts in place, and listing the resources a template uses.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>

#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/script_file.hpp"

namespace kestrum {

using json = nlohmann::ordered_json;

namespace {

const json& empty_list() {
    // One shared static list, so that callers can be given a reference even when a group does not
    // exist.
    static const json empty = json::array();
    return empty;
}

// The entries of an imported group that can be changed, or null when the
// document has no such group.
json* mutable_group(json& imported_materials, const std::string& group) {
    // The pointer leads into `imported_materials` itself, so it must not be kept across the adding
    // of a group, which can move the members of an ordered object.
    auto it = imported_materials.find(group);
    return it == imported_materials.end() ? nullptr : &*it;
}

// The entry of the group whose "id" is `id`, or null.
json* find_by_id(json* group, const std::string& id) {
    // A null group is accepted so that the result of mutable_group() can be passed straight in.
    // Entries without a text "id" are skipped, and the first match wins.
    if (!group) return nullptr;
    for (json& entry : *group) {
        if (!entry.is_object()) continue;
        auto it = entry.find("id");
        if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
            return &entry;
        }
    }
    return nullptr;
}

std::string text_member(const json& object, const char* key) {
    const json& value = json_member(object, key);
    if (!value.is_string()) {
        throw TypeError(std::string("'") + key + "' must be a text, got " + value.type_name());
    }
    return value.get<std::string>();
}

// A member shown in a trace line: a text as itself, anything else as JSON.
std::string shown(const json& object, const char* key) {
    return json_to_text(json_member(object, key));
}

// Differs from shown() in that a missing key gives an empty text, for members that are helpful in
// a message but not required.
std::string shown_or_empty(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::string() : json_to_text(*it);
}

void check_segment_index(const EditableTrack& track, int64_t index) {
    // Valid indexes run from 0 to size - 1, so an empty track refuses any index. The sign is
    // tested before the cast because the comparison is unsigned.
    if (index < 0 || static_cast<size_t>(index) >= track.size()) {
        throw IndexError("片段下标 " + std::to_string(index) + " 超出 [0, " +
                         std::to_string(track.size()) + ") 的范围");
    }
}

// Number of Unicode code points of a UTF-8 text.
int64_t code_points(const std::string& text) {
    int64_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the bit form 10xxxxxx and are not counted. A three-byte Chinese
        // character followed by "a" is four bytes long but counts as 2.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The ceiling of a scaled style position as a whole number; a position that
// has none (not finite, or beyond the 64-bit range) is refused.
int64_t scaled_position(double position, const json& range) {
    double up = std::ceil(position);
    // The upper bound is exclusive because 2^63 fits a double but not an int64_t, while -2^63 fits
    // both. Checking before the cast matters, since converting a double out of range is undefined
    // in C++.
    if (!std::isfinite(up) || up < -9223372036854775808.0 || up >= 9223372036854775808.0) {
        // The replace handler keeps dump() from throwing over invalid UTF-8 while the message is
        // being built.
        throw ValueError("样式范围 " + range.dump(-1, ' ', false, json::error_handler_t::replace) + " 超出了可以换算的范围");
    }
    return static_cast<int64_t>(up);
}

// The styles scaled from a text of `old_length` code points to one of
// `new_length`; styles that become empty are dropped. A style whose "range"
// is not a list of two numbers is refused (nothing is changed then).
//
// An old text that is empty gives no proportions to keep: its first style
// then covers the whole new text and the others are dropped.
json recalc_styles(const json& styles, int64_t old_length, int64_t new_length) {
    if (!styles.is_array()) {
        throw TypeError(std::string("'styles' must be a list, got ") + styles.type_name());
    }
    // The result is built in a separate list, so a style refused halfway leaves the input
    // untouched.
    json kept = json::array();
    for (size_t i = 0; i < styles.size(); ++i) {
        const json& style = styles[i];
        const json& range = json_member(style, "range");
        if (!range.is_array() || range.size() != 2) {
            throw TypeError("style " + std::to_string(i) +
                            ": 'range' must be a list of two positions, got " +
                            dump_compact_json(range));
        }
        double a = json_to_float(range[0], "range");
        double b = json_to_float(range[1], "range");
        int64_t new_start = 0;
        int64_t new_end = 0;
        // Handled apart because the scaling below divides by the old length.
        if (old_length == 0) {
            if (i != 0) continue;
            new_end = new_length;
        } else {
            const double old_len = static_cast<double>(old_length);
            const double new_len = static_cast<double>(new_length);
            // Going from 4 to 6 code points, [0, 2] becomes [0, 3] and [2, 4] becomes [3, 6]. Both
            // ends are rounded the same way, so styles that touched before still touch afterwards.
            new_start = scaled_position(a / old_len * new_len, range);
            new_end = scaled_position(b / old_len * new_len, range);
        }
        // Shrinking can close a range: from 4 to 2 code points, [1, 2] scales to 0.5 and 1, and
        // both round up to 1.
        if (new_start == new_end) continue;
        // Copying the style first keeps its other members, as only "range" is replaced.
        json changed = style;
        changed["range"] = json::array({new_start, new_end});
        kept.push_back(std::move(changed));
    }
    return kept;
}

// The new "content" of a text entry showing `text`. With `lenient`, content
// that is not the JSON text of an object becomes the new text itself;
// otherwise it is refused. An object without "text" (or, with
// `recalc_style`, without "styles") is a KeyError in both cases.
std::string replaced_content(const json& entry, const std::string& text, bool recalc_style,
                             bool lenient) {
    // The id serves the error messages only, so an entry without one is not refused for that.
    const std::string id = shown_or_empty(entry, "id");
    const json& content_value = json_member(entry, "content");
    if (!content_value.is_string()) {
        if (lenient) return text;
        throw TypeError("文本素材 " + id + " 的 'content' 必须是文本, 实际是 " +
                        content_value.type_name());
    }
    json content;
    try {
        content = parse_json_text(content_value.get_ref<const std::string&>());
    } catch (const ValueError& e) {
        if (lenient) return text;
        throw ValueError("文本素材 " + id + " 的 'content' 不是有效的 JSON: " + e.what(),
                         std::current_exception());
    }
    if (!content.is_object()) {
        if (lenient) return text;
        throw TypeError("文本素材 " + id + " 的 'content' 必须是 JSON 对象, 实际是 " +
                        content.type_name());
    }
    try {
        // The old text has to be read before it is overwritten below, because its length is the
        // base for scaling the styles.
        const std::string old_text = text_member(content, "text");
        if (recalc_style) {
            content["styles"] = recalc_styles(json_member(content, "styles"), code_points(old_text),
                                              code_points(text));
        }
    } catch (...) {
        // Adds the material's id to whatever went wrong inside, since the errors from the helpers
        // name just the member or the style.
        rethrow_with_context("文本素材 " + id + " 的 'content': ");
    }
    // Other members of the object stay as they were. Without `recalc_style` that includes
    // "styles", whose ranges then still belong to the old text.
    content["text"] = text;
    return dump_compact_json(content);
}

void check_owned(const std::vector<std::shared_ptr<ImportedTrack>>& imported,
                 const std::shared_ptr<ImportedTrack>& track) {
    // Compares pointers, not ids, so a clone or a track of another document with the same id is
    // refused. The track must not be null, as the message reads its id.
    if (std::find(imported.begin(), imported.end(), track) == imported.end()) {
        throw ValueError("导入轨道引用 '" + track->track_id + "' 不属于当前 ScriptFile");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Picking template tracks

const json& ScriptFile::_get_imported_material_list(const std::string& group) const {
    auto it = imported_materials.find(group);
    return it == imported_materials.end() ? empty_list() : *it;
}

std::vector<std::shared_ptr<ImportedTrack>> ScriptFile::list_imported_tracks(
    std::optional<TrackType> track_type) const {
    std::vector<std::shared_ptr<ImportedTrack>> out;
    for (const auto& track : imported_tracks) {
        // Without a type the whole list is returned. The pointers are shared with the document, so
        // changes made through them show up in it.
        if (!track_type || track->track_type == *track_type) out.push_back(track);
    }
    return out;
}

std::shared_ptr<EditableTrack> ScriptFile::get_imported_track(
    TrackType track_type, const std::optional<std::string>& name,
    std::optional<int64_t> index) const {
    std::vector<std::shared_ptr<ImportedTrack>> kept;
    int64_t number = 0;
    for (const auto& track : imported_tracks) {
        if (track->track_type != track_type) continue;
        // `number` counts the tracks of the requested type, whatever their names, so an index
        // means the same with or without a name. For text tracks A, B, A, index 2 with name A
        // finds the third, while index 1 with name A finds nothing.
        bool keep = (!name || track->name == *name) && (!index || number == *index);
        ++number;
        if (!keep) continue;
        // Tested for matching tracks only, so a locked track that the filters rule out does not
        // get in the way.
        if (!track_type_meta(track->track_type).allow_modify) {
            throw CheckError("模板轨道 '" + track->track_id + "' 的类型 " +
                             track_type_repr(track->track_type) + " 不可编辑");
        }
        kept.push_back(track);
    }
    // Exactly one match is required; none and several are told apart by the exception type, and
    // both messages repeat the arguments.
    if (kept.size() != 1) {
        std::string args = "track_type=" + track_type_repr(track_type) +
                           ", name=" + (name ? *name : std::string("None")) +
                           ", index=" + (index ? std::to_string(*index) : std::string("None"));
        if (kept.empty()) throw TrackNotFound("没有找到满足条件的轨道: " + args);
        throw AmbiguousTrack("找到多个满足条件的轨道: " + args);
    }
    // The cast is not checked at run time; it relies on the allow_modify test above having refused
    // the other track types.
    return std::static_pointer_cast<EditableTrack>(kept.front());
}

// ---------------------------------------------------------------------------
// Importing a track from another document

ScriptFile& ScriptFile::import_track(const ScriptFile& source_file, const EditableTrack& track,
                                     const ImportTrackOptions& options) {
    // Everything that can be refused is checked before the document changes.
    const int64_t offset = tim(options.offset);
    // Without a placement option the track goes to the next free order.
    int64_t position = _next_track_order();
    if (options.under_track || options.over_track || options.at_index) {
        position = _resolve_insert_index({.under_track = options.under_track,
                                          .over_track = options.over_track,
                                          .at_index = options.at_index});
    }

    // The materials the segments use: each segment's material (as it is now,
    // so that a material replaced in the source comes along) and the
    // records it names in "extra_material_refs".
    std::vector<std::string> wanted;
    // The set filters out repeated ids while `wanted` keeps them in the order of first use, which
    // the error at the end relies on.
    std::set<std::string> seen;
    auto want = [&](const std::string& id) {
        if (!id.empty() && seen.insert(id).second) wanted.push_back(id);
    };
    for (const auto& segment : track.segments) {
        want(segment->material_id);
        auto refs = segment->raw_data.find("extra_material_refs");
        // A segment without a list of extra references still contributes its own material.
        if (refs == segment->raw_data.end() || !refs->is_array()) continue;
        for (const json& ref : *refs) {
            if (ref.is_string()) want(ref.get<std::string>());
        }
    }

    // Copies of the source's entries, group by group in the source's order.
    std::set<std::string> missing(wanted.begin(), wanted.end());
    std::vector<std::pair<std::string, json>> entries;
    for (const auto& [group, list] : source_file.imported_materials.items()) {
        for (const json& entry : list) {
            if (!entry.is_object()) continue;
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string()) continue;
            // erase() returns 1 the first time an id is met and 0 after that, so an id found in
            // two groups is copied from the first one only. What is left in `missing` is searched
            // for among the registered materials next.
            if (missing.erase(id->get<std::string>()) != 0) entries.emplace_back(group, entry);
        }
    }
    // Materials the source registered itself (by replacing a segment's material).
    std::vector<std::shared_ptr<const VideoMaterial>> videos;
    std::vector<std::shared_ptr<const AudioMaterial>> audios;
    for (const auto& video : source_file.materials.videos) {
        if (missing.erase(video->material_id) != 0) videos.push_back(video);
    }
    for (const auto& audio : source_file.materials.audios) {
        if (missing.erase(audio->material_id) != 0) audios.push_back(audio);
    }

    // Where each segment lands, refused before anything changes when a start
    // or an end leaves the 64-bit range.
    std::vector<int64_t> starts;
    starts.reserve(track.segments.size());
    for (const auto& segment : track.segments) {
        int64_t start = segment->start();
        int64_t end = 0;
        bool overflow = __builtin_add_overflow(start, offset, &start);
        // The end is worked out from the clamped start, so the duration is kept: a start of
        // 1,000,000 with offset -3,000,000 becomes 0, not -2,000,000. With offset 0 the start
        // stays exactly as stored.
        if (offset != 0) start = std::max<int64_t>(0, start);  // a start before 0 becomes 0
        // The overflow of the first sum was only noted above and is acted on here, so the clamped
        // value is not used in that case.
        if (overflow || __builtin_add_overflow(start, segment->duration(), &end)) {
            throw ValueError("导入轨道的片段 " + segment->segment_id + " 的时间范围 " +
                             segment->target_timerange.str() + " 加上偏移 " +
                             std::to_string(offset) + " 后超出了 64 位微秒的范围");
        }
        starts.push_back(start);
    }

    // The changes from here on go to a clone, so the source document, which is passed as const,
    // keeps its name and times.
    auto copy = std::static_pointer_cast<EditableTrack>(track.clone());
    if (options.new_name) copy->name = *options.new_name;
    // `starts` was filled in the order of the source's segments, and the clone is indexed in the
    // same order.
    for (size_t i = 0; i < copy->segments.size(); ++i) copy->segments[i]->set_start(starts[i]);
    // The list is taken before the copy joins `imported_tracks`, so the copy is not in it yet and
    // can be inserted once at the chosen place.
    std::vector<BaseTrack*> all = _list_all_tracks_in_order();
    // A position beyond the ends is pulled in, for example 5 with three tracks becomes 3. The
    // insertion below needs this, as an iterator outside the vector would be invalid.
    position = std::clamp<int64_t>(position, 0, static_cast<int64_t>(all.size()));
    copy->track_order = position;
    imported_tracks.push_back(copy);
    all.insert(all.begin() + position, copy.get());
    // Numbers the tracks again from the list, as the inserted track now shares its order with the
    // one it pushed up.
    _reindex_track_orders(all);

    for (auto& [group, entry] : entries) {
        // A group this document did not have yet is created as null by operator[] and turned into
        // a list, the shape the other functions here expect of a group.
        json& target = imported_materials[group];
        if (!target.is_array()) target = json::array();
        target.push_back(std::move(entry));
    }
    // add_material() skips what is already registered, so importing a second track that uses the
    // same material does not list it again.
    for (const auto& video : videos) add_material(video);
    for (const auto& audio : audios) add_material(audio);
    raise_duration(copy->end_time());

    if (!missing.empty()) {
        std::string ids;
        // Walks `wanted` rather than the set, so the ids are reported in the order the segments
        // use them and not sorted as text.
        for (const std::string& id : wanted) {
            if (!missing.count(id)) continue;
            if (!ids.empty()) ids += ", ";
            ids += id;
        }
        throw CheckError("未找到以下素材: " + ids);
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Replacing materials

namespace {

// The one entry of `group` whose `name_key` is `material_name`.
json& entry_named(json& imported_materials, const std::string& group, const char* name_key,
                  const std::string& material_name, const std::string& class_name) {
    json* list = mutable_group(imported_materials, group);
    json* found = nullptr;
    if (list) {
        // The walk goes on after the first match, because a second entry of the same name has to
        // be reported instead of silently changing one of the two.
        for (json& entry : *list) {
            const json& name = json_member(entry, name_key);
            if (!name.is_string() || name.get_ref<const std::string&>() != material_name) continue;
            if (found) {
                throw AmbiguousMaterial("找到多个名为 '" + material_name + "', 类型为 '" +
                                        class_name + "' 的素材");
            }
            found = &entry;
        }
    }
    if (!found) {
        throw MaterialNotFound("没有找到名为 '" + material_name + "', 类型为 '" + class_name +
                               "' 的素材");
    }
    return *found;
}

}  // namespace

ScriptFile& ScriptFile::replace_material_by_name(const std::string& material_name,
                                                 const VideoMaterial& material, bool replace_crop) {
    // The entry is changed in place and keeps its "id", so segments that refer to it show the new
    // file without being touched. Their time ranges stay as they are, unlike in
    // replace_material_by_seg().
    json& entry =
        entry_named(imported_materials, "videos", "material_name", material_name, "VideoMaterial");
    entry["material_name"] = material.material_name;
    entry["path"] = material.path;
    entry["duration"] = material.duration;
    entry["width"] = material.width;
    entry["height"] = material.height;
    entry["type"] = material.material_type;
    // Links to the old file in the editor's media library would show it again.
    if (entry.contains("local_material_id"))
        entry["local_material_id"] = material.local_material_id;
    if (entry.contains("media_path")) entry["media_path"] = "";
    if (replace_crop) entry["crop"] = material.crop_settings.export_json();
    return *this;
}

ScriptFile& ScriptFile::replace_material_by_name(const std::string& material_name,
                                                 const AudioMaterial& material, bool) {
    // Audio entries carry their name under "name" where video entries use "material_name". The
    // unnamed bool keeps the parameters the same as in the video overload and has no effect.
    json& entry = entry_named(imported_materials, "audios", "name", material_name, "AudioMaterial");
    entry["name"] = material.material_name;
    entry["path"] = material.path;
    entry["duration"] = material.duration;
    return *this;
}

namespace {

// The latest end among the fitted segment and those after it (which
// process_timerange may have moved), so that the draft's duration can be
// raised to it like the placing operations do. process_timerange has checked
// that none of these sums overflows.
int64_t fitted_end(const ImportedMediaTrack& track, int64_t segment_index) {
    int64_t end = 0;
    // Segments before the index are left out, since fitting changes the given segment and those
    // after it.
    for (size_t i = static_cast<size_t>(segment_index); i < track.segments.size(); ++i) {
        end = std::max(end, track.segments[i]->end());
    }
    return end;
}

// Gathers the checks that both replace_material_by_seg() overloads need, none of which changes
// anything. The null test comes first because the later ones read the track, and the index is
// tested before the caller uses it to fetch the segment.
template <class Material>
ImportedMediaTrack& checked_media_track(const std::vector<std::shared_ptr<ImportedTrack>>& imported,
                                        const std::shared_ptr<ImportedTrack>& track,
                                        int64_t segment_index, const Material& material) {
    if (!track) throw ValueError("没有指定轨道");
    auto media = std::dynamic_pointer_cast<ImportedMediaTrack>(track);
    if (!media) {
        throw TypeError("指定的轨道(类型为 " + track_type_repr(track->track_type) +
                        ")不支持素材替换");
    }
    check_owned(imported, track);
    check_segment_index(*media, segment_index);
    if (!media->check_material_type(material)) {
        throw TypeError("指定的素材类型 " + class_name_of<Material>() + " 不匹配轨道类型 " +
                        track_type_repr(media->track_type));
    }
    return *media;
}

}  // namespace

ScriptFile& ScriptFile::replace_material_by_seg(const std::shared_ptr<ImportedTrack>& track,
                                                int64_t segment_index,
                                                const VideoMaterial& material,
                                                const std::optional<Timerange>& source_timerange,
                                                const ReplaceSegmentOptions& options) {
    ImportedMediaTrack& media =
        checked_media_track(imported_tracks, track, segment_index, material);
    ImportedMediaSegment& segment = media.media_segment(static_cast<size_t>(segment_index));
    // A given range wins. A photo has no length of its own to go by, so it takes the segment's
    // present duration: on a segment of 3,000,000 the range is 0 with length 3,000,000. Other
    // materials are used from start to end.
    Timerange range = source_timerange                    ? *source_timerange
                      : material.material_type == "photo" ? Timerange(0, segment.duration())
                                                          : Timerange(0, material.duration);
    // The range is fitted before the material id changes, so if fitting throws the segment still
    // points to its old material.
    media.process_timerange(segment_index, range, options.handle_shrink,
                            options.handle_extend.modes);
    segment.material_id = material.material_id;
    // Has to follow the fitting, which may have lengthened this segment or moved later ones.
    // Adding the material last stores a copy, unless the registry already contains it.
    raise_duration(fitted_end(media, segment_index));
    return add_material(material);
}

ScriptFile& ScriptFile::replace_material_by_seg(const std::shared_ptr<ImportedTrack>& track,
                                                int64_t segment_index,
                                                const AudioMaterial& material,
                                                const std::optional<Timerange>& source_timerange,
                                                const ReplaceSegmentOptions& options) {
    ImportedMediaTrack& media =
        checked_media_track(imported_tracks, track, segment_index, material);
    ImportedMediaSegment& segment = media.media_segment(static_cast<size_t>(segment_index));
    // Audio has no photo case: without a given range the whole material is used. The remaining
    // steps and their order are those of the video overload.
    Timerange range = source_timerange ? *source_timerange : Timerange(0, material.duration);
    media.process_timerange(segment_index, range, options.handle_shrink,
                            options.handle_extend.modes);
    segment.material_id = material.material_id;
    raise_duration(fitted_end(media, segment_index));
    return add_material(material);
}

// ---------------------------------------------------------------------------
// Replacing text

ScriptFile& ScriptFile::replace_text(const std::shared_ptr<ImportedTrack>& track,
                                     int64_t segment_index, const TextReplacement& text,
                                     bool recalc_style) {
    // Null, type, owner and index are checked in this order, since the messages read the track and
    // the line that fetches the material id needs a valid index.
    if (!track) throw ValueError("没有指定轨道");
    auto text_track = std::dynamic_pointer_cast<ImportedTextTrack>(track);
    if (!text_track) {
        throw TypeError("指定的轨道(类型为 " + track_type_repr(track->track_type) +
                        ")不支持文本内容替换");
    }
    check_owned(imported_tracks, track);
    check_segment_index(*text_track, segment_index);
    const std::string& material_id =
        text_track->segments[static_cast<size_t>(segment_index)]->material_id;

    std::vector<std::string> texts;
    // Both forms of the argument become a list, so a single text and a list of one text are
    // treated alike below.
    if (const auto* one = std::get_if<std::string>(&text)) {
        texts.push_back(*one);
    } else {
        texts = std::get<std::vector<std::string>>(text);
    }

    // No group or entry is added from here on, so the pointers collected in `changes` stay valid
    // until they are written through.
    json* text_group = mutable_group(imported_materials, "texts");
    // Every new content is worked out first and written afterwards, so a
    // failure leaves all entries as they were.
    std::vector<std::pair<json*, std::string>> changes;
    // A segment's material is looked for among the plain texts first and among the text templates
    // second; the two cases differ in how many texts they accept.
    if (json* entry = find_by_id(text_group, material_id)) {
        // An empty list is refused here too, not just one with several texts.
        if (texts.size() != 1) {
            throw ValueError("正常文本片段只能有一个文字内容, 但替换内容是 " +
                             dump_compact_json(json(texts)));
        }
        // A plain text is handled strictly, so content that is not a JSON object throws. Entries
        // behind a template are handled leniently and then simply become the new text.
        changes.emplace_back(entry, replaced_content(*entry, texts.front(), recalc_style, false));
    } else if (json* tmpl =
                   find_by_id(mutable_group(imported_materials, "text_templates"), material_id)) {
        const std::string name = json_to_text(json_member(*tmpl, "name"));
        const json& resources = json_member(*tmpl, "text_info_resources");
        if (!resources.is_array()) {
            throw TypeError(std::string("'text_info_resources' must be a list, got ") +
                            resources.type_name());
        }
        // Fewer texts than resources are allowed: with three resources and two texts the first two
        // are replaced and the third keeps its content.
        if (texts.size() > resources.size()) {
            throw ValueError("文字模板'" + name + "'只有" + std::to_string(resources.size()) +
                             "段文本, 但提供了" + std::to_string(texts.size()) + "段替换内容");
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string id = text_member(resources[i], "text_material_id");
            json* entry = find_by_id(text_group, id);
            // A resource whose text entry does not exist is passed over, and its replacement text
            // is not moved on to the next resource.
            if (!entry) continue;
            changes.emplace_back(entry, replaced_content(*entry, texts[i], recalc_style, true));
        }
    } else {
        throw MaterialNotFound("未找到指定片段的文本素材 " + material_id);
    }
    for (auto& [entry, content] : changes) (*entry)["content"] = std::move(content);
    return *this;
}

// ---------------------------------------------------------------------------
// Listing the template's resources

void ScriptFile::inspect_material(std::ostream& out) const {
    // The listing is collected in one string and written at the end, so if a lookup throws midway
    // nothing has been printed.
    std::string text = "贴纸素材:\n";
    for (const json& sticker : _get_imported_material_list("stickers")) {
        text += "\tResource id: " + shown(sticker, "resource_id") + " '" +
                shown_or_empty(sticker, "name") + "'\n";
    }
    // Bubbles and flower-text effects share this group and are told apart by "type", so the list
    // is walked twice to print them under separate headings.
    const json& effects = _get_imported_material_list("effects");
    text += "文字气泡效果:\n";
    for (const json& effect : effects) {
        if (shown(effect, "type") != "text_shape") continue;
        text += "\tEffect id: " + shown(effect, "effect_id") +
                " ,Resource id: " + shown(effect, "resource_id") + " '" +
                shown_or_empty(effect, "name") + "'\n";
    }
    text += "花字效果:\n";
    for (const json& effect : effects) {
        if (shown(effect, "type") != "text_effect") continue;
        text += "\tResource id: " + shown(effect, "resource_id") + " '" +
                shown_or_empty(effect, "name") + "'\n";
    }
    out << text;
    out.flush();
}

void ScriptFile::inspect_material() const {
    inspect_material(std::cout);
}

}  // namespace kestrum
