// Template tracks and segments.
#include "kestrum/template_mode.hpp"

#include <ostream>

#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

namespace {

using json = nlohmann::ordered_json;

// Sets a member in place when present, at the end otherwise.
void set_member(json& object, const char* key, json value) {
    object[key] = std::move(value);
}

// A missing id, or one that is not a text, gives an empty string instead of an error. Nothing is
// lost by that, because the export writes the raw record's own id and not segment_id.
std::string segment_id_of(const json& object) {
    auto it = object.find("id");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Timerange fields are records; a text field must hold a JSON text (a number
// or null there would not be written back as it was read).
void require_text(const json& object, const char* key) {
    const json& value = json_member(object, key);
    if (!value.is_string()) {
        throw TypeError(std::string("field '") + key + "' must be a text, got " +
                        value.type_name());
    }
}

}  // namespace

// The switch has no default; a number cast to the enumeration that matches no mode falls through
// to the throw below it.
std::string_view shrink_mode_name(ShrinkMode mode) {
    switch (mode) {
        case ShrinkMode::cut_head:
            return "cut_head";
        case ShrinkMode::cut_tail:
            return "cut_tail";
        case ShrinkMode::cut_tail_align:
            return "cut_tail_align";
        case ShrinkMode::shrink:
            return "shrink";
    }
    throw ValueError("Unsupported shrink mode: " + std::to_string(static_cast<int>(mode)));
}

std::string_view extend_mode_name(ExtendMode mode) {
    switch (mode) {
        case ExtendMode::cut_material_tail:
            return "cut_material_tail";
        case ExtendMode::extend_head:
            return "extend_head";
        case ExtendMode::extend_tail:
            return "extend_tail";
        case ExtendMode::push_tail:
            return "push_tail";
    }
    throw ValueError("Unsupported extend mode: " + std::to_string(static_cast<int>(mode)));
}

// Inverts shrink_mode_name by comparing the name of each listed mode, so spellings live in one
// place. A new mode must be added to this list too, or its name would be refused. The match is
// exact, including case.
ShrinkMode shrink_mode_from_name(std::string_view name) {
    for (ShrinkMode m : {ShrinkMode::cut_head, ShrinkMode::cut_tail, ShrinkMode::cut_tail_align,
                         ShrinkMode::shrink}) {
        if (shrink_mode_name(m) == name) return m;
    }
    throw ValueError("Unsupported shrink mode: " + std::string(name));
}

// Works like shrink_mode_from_name, with the same need to keep the list in step with the
// enumeration.
ExtendMode extend_mode_from_name(std::string_view name) {
    for (ExtendMode m : {ExtendMode::cut_material_tail, ExtendMode::extend_head,
                         ExtendMode::extend_tail, ExtendMode::push_tail}) {
        if (extend_mode_name(m) == name) return m;
    }
    throw ValueError("Unsupported extend mode: " + std::string(name));
}

std::ostream& operator<<(std::ostream& out, ShrinkMode mode) {
    return out << "ShrinkMode." << shrink_mode_name(mode);
}

std::ostream& operator<<(std::ostream& out, ExtendMode mode) {
    return out << "ExtendMode." << extend_mode_name(mode);
}

namespace {

// The mode's name, or its number when it is outside the enumeration.
std::string extend_mode_label(ExtendMode mode) {
    // Used while an error message is being built, where a throw from extend_mode_name would hide
    // the real failure; a value outside the enumeration therefore comes out as its number.
    switch (mode) {
        case ExtendMode::cut_material_tail:
        case ExtendMode::extend_head:
        case ExtendMode::extend_tail:
        case ExtendMode::push_tail:
            return "ExtendMode." + std::string(extend_mode_name(mode));
    }
    return std::to_string(static_cast<int>(mode));
}

}  // namespace

// Keeps the order in which the modes were tried, for example "[ExtendMode.extend_head,
// ExtendMode.push_tail]"; an empty list gives "[]".
std::string extend_modes_repr(const std::vector<ExtendMode>& modes) {
    std::string out = "[";
    for (size_t i = 0; i < modes.size(); ++i) {
        if (i) out += ", ";
        out += extend_mode_label(modes[i]);
    }
    return out + "]";
}

// ---------------------------------------------------------------------------

ImportedSegment::ImportedSegment(json json_data)
    : BaseSegment(std::string(), Timerange()), raw_data(std::move(json_data)) {
    // Checked before the fields are read, so that a number or null is refused here rather than
    // being taken in as a material id.
    require_text(raw_data, "material_id");
    assign_attr_with_json(*this, raw_data, field("material_id", &ImportedSegment::material_id),
                          field("target_timerange", &ImportedSegment::target_timerange));
    // The base constructor has made a random id; it is replaced by the one from the file so that
    // the segment can still be matched with its record.
    segment_id = segment_id_of(raw_data);
}

// The base copy constructor hands out new segment and keyframe ids. An imported segment must keep
// those it had, in line with the id inside raw_data, so both are put back after the base copy.
ImportedSegment::ImportedSegment(const ImportedSegment& other)
    : BaseSegment(other), raw_data(other.raw_data) {
    segment_id = other.segment_id;
    common_keyframes = other.common_keyframes;
}

ImportedSegment& ImportedSegment::operator=(const ImportedSegment& other) {
    if (this != &other) *this = ImportedSegment(other);
    return *this;
}

// Starts from the record as it was read and overwrites just the fields that were taken from it, so
// that unknown fields survive and keep their place. The base class export is not used, since it
// would write its fixed defaults.
json ImportedSegment::export_json() const {
    json out = raw_data;
    set_member(out, "material_id", material_id);
    set_member(out, "target_timerange", target_timerange.export_json());
    return out;
}

// Virtual copy: callers hold segments through base pointers, and a plain copy from there would cut
// off the fields of a derived class.
std::shared_ptr<ImportedSegment> ImportedSegment::clone() const {
    return std::make_shared<ImportedSegment>(*this);
}

ImportedMediaSegment::ImportedMediaSegment(json json_data) : ImportedSegment(std::move(json_data)) {
    // Reads from raw_data, because json_data has been moved into the base part and no longer holds
    // the record.
    assign_attr_with_json(*this, raw_data,
                          field("source_timerange", &ImportedMediaSegment::source_timerange));
}

json ImportedMediaSegment::export_json() const {
    json out = ImportedSegment::export_json();
    set_member(out, "source_timerange", source_timerange.export_json());
    return out;
}

// Overridden so that the copy of a media segment is again a media segment and keeps its
// source_timerange.
std::shared_ptr<ImportedSegment> ImportedMediaSegment::clone() const {
    return std::make_shared<ImportedMediaSegment>(*this);
}

// ---------------------------------------------------------------------------

namespace {

// Also used by import_track to choose the class, so a type that is not a text is refused before a
// track is built.
TrackType type_of(const json& object) {
    const json& type = json_member(object, "type");
    if (!type.is_string()) {
        throw ValueError("Invalid track type: " + json_to_text(type));
    }
    return track_type_from_name(type.get_ref<const std::string&>());
}

// The track's name: the empty text when "name" is missing or null.
std::string name_of(const json& object) {
    if (!object.is_object()) return {};
    auto it = object.find("name");
    return it == object.end() || it->is_null() ? std::string() : json_to_text(*it);
}

// Sets `key` to the text `value`, except where the file held a value that is
// not a text (null, a number) and `value` is still what was read from it:
// that value is written back as it was, not turned into a text.
void set_text_member(json& object, const char* key, const std::string& value,
                     std::string (*read)(const json&)) {
    // Example: a name of null is read as the empty text. While the track's name is still empty,
    // null stays in the record; once it is set to "A", "A" is written. A missing key does not take
    // this exit, so it is added even when the value is empty.
    auto it = object.find(key);
    if (it != object.end() && !it->is_string() && read(object) == value) return;
    object[key] = value;
}

std::string id_of(const json& object) {
    return json_to_text(json_member(object, "id"));
}

}  // namespace

// The base part is initialized first, so type, name and id are read from json_data before it is
// moved into raw_data.
ImportedTrack::ImportedTrack(json json_data, int64_t track_order)
    : BaseTrack(type_of(json_data), name_of(json_data), id_of(json_data), track_order),
      raw_data(std::move(json_data)) {}

// Gives derived tracks a record with the current name and id to build on, with the other fields as
// they were read.
json ImportedTrack::export_base() const {
    json out = raw_data;
    set_text_member(out, "name", name, name_of);
    set_text_member(out, "id", track_id, id_of);
    return out;
}

json ImportedTrack::export_json() const {
    return export_base();
}

std::shared_ptr<ImportedTrack> ImportedTrack::clone() const {
    return std::make_shared<ImportedTrack>(*this);
}

// Splits the track record: each entry of "segments" becomes an object of its own, and the rest
// stays in raw_data. The flag picks the segment class for the whole track, which media_segment
// later relies on for its cast.
EditableTrack::EditableTrack(json json_data, int64_t track_order, bool media)
    : ImportedTrack(std::move(json_data), track_order) {
    auto it = raw_data.find("segments");
    // A track without the key is accepted as an empty one; its export will then have an empty
    // "segments" list.
    if (it == raw_data.end()) return;
    if (!it->is_array()) {
        throw TypeError("track '" + track_id + "': \"segments\" must be a list, got " +
                        std::string(it->type_name()));
    }
    // The list is moved out and an empty one left under the key, so the segment data is not held
    // twice and the key keeps its position for the export.
    json objects = std::move(*it);
    *it = json::array();
    segments.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        json& object = objects[i];
        if (!object.is_object()) {
            throw TypeError("track '" + track_id + "': a segment must be an object, got " +
                            std::string(object.type_name()));
        }
        try {
            if (media) {
                segments.push_back(std::make_shared<ImportedMediaSegment>(std::move(object)));
            } else {
                segments.push_back(std::make_shared<ImportedSegment>(std::move(object)));
            }
        } catch (...) {
            // Adds the track id and the position of the segment to the error, as the message from
            // the segment itself can't tell which entry was at fault.
            rethrow_with_context("track '" + track_id + "', segment " + std::to_string(i) + ": ");
        }
    }
}

// Takes the first entry, and end_time the last, without searching: both rely on the segments being
// listed in time order. An empty track gives 0 for both.
int64_t EditableTrack::start_time() const {
    return segments.empty() ? 0 : segments.front()->start();
}

int64_t EditableTrack::end_time() const {
    return segments.empty() ? 0 : segments.back()->end();
}

// Puts the exported segments back under the key that the constructor emptied; each segment is
// called virtually, so media segments include their source range.
json EditableTrack::export_json() const {
    json out = export_base();
    json list = json::array();
    list.get_ref<json::array_t&>().reserve(segments.size());
    for (const auto& segment : segments) list.push_back(segment->export_json());
    out["segments"] = std::move(list);
    return out;
}

// Copying the track copies only the pointers, so both tracks would share their segments. Each
// pointer is replaced by a clone, after which a change in one track can't reach the other.
std::shared_ptr<ImportedTrack> EditableTrack::clone() const {
    auto copy = std::make_shared<EditableTrack>(*this);
    for (auto& segment : copy->segments) segment = segment->clone();
    return copy;
}

ImportedTextTrack::ImportedTextTrack(json json_data, int64_t track_order)
    : EditableTrack(std::move(json_data), track_order, false) {}

// Repeats the loop of the base version because the new object has to be created with the class of
// this track; the same holds for the media track.
std::shared_ptr<ImportedTrack> ImportedTextTrack::clone() const {
    auto copy = std::make_shared<ImportedTextTrack>(*this);
    for (auto& segment : copy->segments) segment = segment->clone();
    return copy;
}

ImportedMediaTrack::ImportedMediaTrack(json json_data, int64_t track_order)
    : EditableTrack(std::move(json_data), track_order, true) {}

std::shared_ptr<ImportedTrack> ImportedMediaTrack::clone() const {
    auto copy = std::make_shared<ImportedMediaTrack>(*this);
    for (auto& segment : copy->segments) segment = segment->clone();
    return copy;
}

ImportedMediaSegment& ImportedMediaTrack::media_segment(size_t index) const {
    // A negative number converted to size_t becomes huge and is refused by this same test.
    if (index >= segments.size()) {
        throw IndexError("片段下标 " + std::to_string(index) + " 超出 [0, " +
                         std::to_string(segments.size()) + ") 的范围");
    }
    // Every segment of a media track is built as a media segment.
    return static_cast<ImportedMediaSegment&>(*segments[index]);
}

// The overloads let the argument's type choose the test: video material fits only a video track,
// and audio material only an audio track.
bool ImportedMediaTrack::check_material_type(const VideoMaterial&) const {
    return track_type == TrackType::video;
}

bool ImportedMediaTrack::check_material_type(const AudioMaterial&) const {
    return track_type == TrackType::audio;
}

namespace {

// The right-hand room of the last segment: no practical limit.
constexpr int64_t kNoLimit = 1000000000000000;

}  // namespace

namespace {

[[noreturn]] void throw_out_of_range(const char* what) {
    throw ValueError(std::string(what) + "超出了 64 位微秒的范围");
}

// Signed overflow is undefined in C++, so it can't be tested after a plain sum; the builtin
// reports it, and the text in what names the range in the error.
int64_t checked_add(int64_t a, int64_t b, const char* what) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw_out_of_range(what);
    return out;
}

int64_t checked_sub(int64_t a, int64_t b, const char* what) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) throw_out_of_range(what);
    return out;
}

}  // namespace

// Gives one segment a new source range and fits its place on the track to the new length. A
// shorter range is handled by the shrink mode, a longer one by the first extend mode that works,
// and an equal one changes only the source. Results are collected in local variables and written
// at the end, where source and target have the same length in each case.
void ImportedMediaTrack::process_timerange(int64_t seg_index, const Timerange& src_timerange,
                                           ShrinkMode shrink,
                                           const std::vector<ExtendMode>& extend) {
    // The sign is tested before the cast, since the comparison with size() needs an unsigned
    // value.
    if (seg_index < 0 || static_cast<size_t>(seg_index) >= segments.size()) {
        throw IndexError("片段下标 " + std::to_string(seg_index) + " 超出 [0, " +
                         std::to_string(segments.size()) + ") 的范围");
    }
    const auto index = static_cast<size_t>(seg_index);
    ImportedMediaSegment& seg = media_segment(index);
    if (src_timerange.duration < 0) {
        throw ValueError("新的素材范围 " + src_timerange.str() + " 的时长不能为负数");
    }
    // Called only for its check: the sum is not used, but a range whose end doesn't fit in 64 bits
    // is refused.
    checked_add(src_timerange.start, src_timerange.duration, "新的素材范围");
    // The fitted timing is worked out first, with every sum checked, and
    // applied only when it stands, so that a refusal changes nothing.
    const int64_t new_duration = src_timerange.duration;
    int64_t start = seg.start();
    int64_t duration = seg.duration();
    const int64_t end = checked_add(start, duration, "片段的时间范围");
    // The size of the change, never negative; the branches below decide on the direction.
    const int64_t delta = new_duration > duration ? checked_sub(new_duration, duration, "时长差")
                                                  : checked_sub(duration, new_duration, "时长差");
    Timerange source = src_timerange;
    int64_t shift_later = 0;  // how far every later segment moves

    if (new_duration < duration) {
        switch (shrink) {
            case ShrinkMode::cut_head:
                // With start 100, duration 50 and a new length of 30, delta is 20: the start moves
                // to 120, the duration becomes 30 and the end stays at 150.
                start += delta;  // the end stays, so this cannot overflow
                duration -= delta;
                break;
            case ShrinkMode::cut_tail:
                duration -= delta;
                break;
            case ShrinkMode::cut_tail_align:
                duration -= delta;
                // Later segments all move forward by the amount cut, so the gaps between them, and
                // the gap after this segment, stay as wide as before.
                shift_later = -delta;
                break;
            case ShrinkMode::shrink:
                duration -= delta;
                // Cuts both sides about equally. The division drops the remainder, so an odd delta
                // takes one more from the end: 100 to 150 shortened by 5 becomes 102 to 147.
                start += delta / 2;
                break;
            default:
                throw ValueError("Unsupported shrink mode: " +
                                 std::to_string(static_cast<int>(shrink)));
        }
    } else if (new_duration > duration) {
        // The first segment has no neighbour before it and is limited by 0, the start of the
        // track.
        const int64_t prev_end =
            index == 0 ? 0 : checked_add(segments[index - 1]->start(),
                                         segments[index - 1]->duration(), "前一片段的时间范围");
        const int64_t next_start =
            index + 1 < segments.size() ? segments[index + 1]->start() : kNoLimit;
        bool done = false;
        // The order of the list is the order of preference. push_tail and cut_material_tail don't
        // depend on free room and end the search, so modes placed after them are not tried.
        for (ExtendMode mode : extend) {
            switch (mode) {
                case ExtendMode::extend_head: {
                    int64_t earlier = 0;
                    // The start moves back by delta while the length grows by delta, so the end
                    // stays. Touching the previous segment is allowed, overlapping it is not; if
                    // there is too little room, the next mode gets its turn.
                    if (!__builtin_sub_overflow(start, delta, &earlier) && earlier >= prev_end) {
                        start = earlier;
                        duration = new_duration;
                        done = true;
                    }
                    break;
                }
                case ExtendMode::extend_tail: {
                    int64_t later = 0;
                    // The start stays and the end moves out, at most up to the start of the next
                    // segment.
                    if (!__builtin_add_overflow(end, delta, &later) && later <= next_start) {
                        duration = new_duration;
                        done = true;
                    }
                    break;
                }
                case ExtendMode::push_tail: {
                    // With an end of 150, a delta of 20 and the next start at 160, the overlap is
                    // 10 and later segments move by 10. With the next start at 200 it is -30: the
                    // gap absorbs the growth and nothing moves.
                    const int64_t overlap =
                        checked_sub(checked_add(end, delta, "片段的时间范围"), next_start, "时长差");
                    duration = new_duration;
                    if (overlap > 0) shift_later = overlap;
                    done = true;
                    break;
                }
                case ExtendMode::cut_material_tail:
                    // The segment keeps its length and the material is cut to fit: 80 asked for on
                    // a segment of 50 gives a source of 50 from the same start.
                    source.duration = duration;
                    done = true;
                    break;
                default:
                    throw ValueError("Unsupported extend mode: " +
                                     std::to_string(static_cast<int>(mode)));
            }
            if (done) break;
        }
        // Also reached with an empty list, so a longer range needs at least one mode from the
        // caller.
        if (!done) {
            throw ExtensionFailed("未能将片段延长至 " + std::to_string(new_duration) +
                                  "μs, 尝试过以下方法: " + extend_modes_repr(extend));
        }
    }
    // Two passes: the first only checks that each moved segment still fits in 64 bits, the second
    // moves them. With a single pass, an overflow halfway would leave part of the track shifted.
    if (shift_later != 0) {
        for (size_t i = index + 1; i < segments.size(); ++i) {
            checked_add(checked_add(segments[i]->start(), shift_later, "后续片段的时间范围"),
                        segments[i]->duration(), "后续片段的时间范围");
        }
        for (size_t i = index + 1; i < segments.size(); ++i) {
            segments[i]->set_start(segments[i]->start() + shift_later);
        }
    }
    seg.set_start(start);
    seg.set_duration(duration);
    seg.source_timerange = source;
}

std::shared_ptr<ImportedTrack> import_track(json json_data, int64_t track_order) {
    // Tested first so that the error speaks of the track as a whole, and not of a type that can't
    // be read from it.
    if (!json_data.is_object()) {
        throw TypeError("a track must be an object, got " + std::string(json_data.type_name()));
    }
    TrackType type = type_of(json_data);
    // Tracks of such a type are kept as raw records: name and id can change, but their segments
    // are not unpacked.
    if (!track_type_meta(type).allow_modify) {
        return std::make_shared<ImportedTrack>(std::move(json_data), track_order);
    }
    if (type == TrackType::text) {
        return std::make_shared<ImportedTextTrack>(std::move(json_data), track_order);
    }
    // What is left is treated as media, so a newly modifiable type would need segments with a
    // source_timerange or a branch of its own.
    return std::make_shared<ImportedMediaTrack>(std::move(json_data), track_order);
}

}  // namespace kestrum
