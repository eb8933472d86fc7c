// Tracks and their kinds.
#include "kestrum/track.hpp"

#include <ostream>

#include "kestrum/audio_segment.hpp"
#include "kestrum/effect_segment.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/text_segment.hpp"
#include "kestrum/util.hpp"
#include "kestrum/video_segment.hpp"

namespace kestrum {

namespace {

using json = nlohmann::ordered_json;

// Holds for T and for classes derived from it, as the dynamic_cast succeeds for both; is_exactly
// below compares the object's own type and so holds for T alone.
template <class T>
bool is_instance_of(const BaseSegment& segment) {
    return dynamic_cast<const T*>(&segment) != nullptr;
}
template <class T>
bool is_exactly(const BaseSegment& segment) {
    return typeid(segment) == typeid(T);
}

}  // namespace

// The static local is built on the first call and lives until the program ends, so track_type_meta
// can keep its address. The same holds for the five functions after it.
const SegmentClass& video_segment_class() {
    static const SegmentClass info{"VideoSegment", is_instance_of<VideoSegment>,
                                   is_exactly<VideoSegment>};
    return info;
}
const SegmentClass& sticker_segment_class() {
    static const SegmentClass info{"StickerSegment", is_instance_of<StickerSegment>,
                                   is_exactly<StickerSegment>};
    return info;
}

const SegmentClass& audio_segment_class() {
    static const SegmentClass info{"AudioSegment", is_instance_of<AudioSegment>,
                                   is_exactly<AudioSegment>};
    return info;
}

const SegmentClass& effect_segment_class() {
    static const SegmentClass info{"EffectSegment", is_instance_of<EffectSegment>,
                                   is_exactly<EffectSegment>};
    return info;
}
const SegmentClass& filter_segment_class() {
    static const SegmentClass info{"FilterSegment", is_instance_of<FilterSegment>,
                                   is_exactly<FilterSegment>};
    return info;
}

const SegmentClass& text_segment_class() {
    static const SegmentClass info{"TextSegment", is_instance_of<TextSegment>,
                                   is_exactly<TextSegment>};
    return info;
}

// Track::export_json writes these names and track_type_from_name reads them back, so changing one
// changes both directions. The switch has no default; the throw after it is reached by an integer
// cast to TrackType that matches no enumerator.
std::string_view track_type_name(TrackType type) {
    switch (type) {
        case TrackType::video:
            return "video";
        case TrackType::audio:
            return "audio";
        case TrackType::effect:
            return "effect";
        case TrackType::filter:
            return "filter";
        case TrackType::sticker:
            return "sticker";
        case TrackType::text:
            return "text";
        case TrackType::adjust:
            return "adjust";
    }
    throw ValueError("Invalid track type: " + std::to_string(static_cast<int>(type)));
}

std::string track_type_repr(TrackType type) {
    return "TrackType." + std::string(track_type_name(type));
}

const TrackTypeMeta& track_type_meta(TrackType type) {
    static const TrackTypeMeta video{&video_segment_class(), true};
    static const TrackTypeMeta audio{&audio_segment_class(), true};
    static const TrackTypeMeta effect{&effect_segment_class(), false};
    static const TrackTypeMeta filter{&filter_segment_class(), false};
    static const TrackTypeMeta sticker{&sticker_segment_class(), false};
    static const TrackTypeMeta text{&text_segment_class(), true};
    // The adjust entry has no segment class, so add_segment refuses whatever is offered to an
    // adjust track.
    static const TrackTypeMeta adjust{nullptr, false};
    switch (type) {
        case TrackType::video:
            return video;
        case TrackType::audio:
            return audio;
        case TrackType::effect:
            return effect;
        case TrackType::filter:
            return filter;
        case TrackType::sticker:
            return sticker;
        case TrackType::text:
            return text;
        case TrackType::adjust:
            return adjust;
    }
    throw ValueError("Invalid track type: " + std::to_string(static_cast<int>(type)));
}

// Compares exact, lower-case names, so "Video" is not found. A type missing from kAllTrackTypes
// could not be read here even if track_type_name knew it.
TrackType track_type_from_name(std::string_view name) {
    for (TrackType type : kAllTrackTypes) {
        if (track_type_name(type) == name) return type;
    }
    throw ValueError("Invalid track type: " + std::string(name));
}

std::ostream& operator<<(std::ostream& out, TrackType type) {
    return out << track_type_repr(type);
}

Track::Track(TrackType track_type, std::string name, int64_t track_order, bool mute)
    : BaseTrack(track_type, std::move(name), new_uuid_hex(), track_order), mute(mute) {}

const SegmentClass* Track::accept_segment_type() const {
    return track_type_meta(track_type).segment_type;
}

// Looks at the segment added last, since add_segment appends to segments_ without sorting by time.
// An empty track ends at 0.
int64_t Track::end_time() const {
    if (segments_.empty()) return 0;
    return segments_.back()->end();
}

// Expects a range whose end fits in 64 bits; add_segment checks that before calling. Ranges that
// just touch do not overlap: with [0, 10) present, a start of 10 passes because 10 > 10 is false.
bool Track::overlaps_any(int64_t start, int64_t duration) const {
    const int64_t end = start + duration;
    // Ranges [a, b) and [start, end) overlap when a < end and b > start.
    auto it = positive_.lower_bound(end);
    // The stored positive ranges are disjoint, so their ends rise with their starts and the last
    // one starting before end is the one to test. With [0, 10) and [20, 30) stored, asking for [5,
    // 15) finds [0, 10), and 10 > 5 means overlap.
    if (it != positive_.begin() && std::prev(it)->second > start) return true;
    auto empty = empty_.upper_bound(start);
    // An empty range at p overlaps when start < p < end, so the first p above start decides; one
    // on a border does not count.
    if (empty != empty_.end() && *empty < end) return true;
    // Backward ranges, with their end before their start, do not suit the neighbour lookup and are
    // tested one by one.
    for (const auto& [a, b] : negative_) {
        if (a < end && b > start) return true;
    }
    return false;
}

// The checks come before the first change, so a refused segment leaves the track as it was.
Track& Track::add_segment(std::shared_ptr<BaseSegment> segment) {
    if (!segment) throw TypeError("New segment (NoneType) is not a segment");
    const SegmentClass* accepted = accept_segment_type();
    if (!accepted || !accepted->is_instance(*segment)) {
        throw TypeError("New segment (" + class_name_of(*segment) +
                        ") is not of the same type as the track (" +
                        (accepted ? std::string(accepted->name) : std::string("NoneType")) + ")");
    }
    const int64_t start = segment->start();
    const int64_t duration = segment->duration();
    int64_t end = 0;
    // Has to precede overlaps_any and the sums below, which add start and duration without a check
    // of their own.
    if (__builtin_add_overflow(start, duration, &end)) {
        throw ValueError("片段的时间范围超出了 64 位微秒的范围: start=" + std::to_string(start) +
                         ", duration=" + std::to_string(duration));
    }
    if (overlaps_any(start, duration)) {
        throw SegmentOverlap(
            "New segment overlaps with existing segment [start: " + std::to_string(start) +
            ", end: " + std::to_string(start + duration) + "]");
    }
    // Files the range in the container that overlaps_any searches for its kind. positive_ must
    // receive just the ranges that run forward, or its ordered lookup no longer holds.
    if (duration > 0) {
        positive_.emplace(start, start + duration);
    } else if (duration == 0) {
        empty_.insert(start);
    } else {
        negative_.emplace_back(start, start + duration);
    }
    segments_.push_back(std::move(segment));
    return *this;
}

json Track::export_json() const {
    json segments = json::array();
    for (const auto& segment : segments_) segments.push_back(segment->export_json());
    json out = json::object();
    // The mute flag is written as a number, 1 for muted and 0 otherwise.
    out["attribute"] = mute ? 1 : 0;
    out["flag"] = 0;
    out["id"] = track_id;
    out["is_default_name"] = name.empty();
    out["name"] = name;
    out["segments"] = std::move(segments);
    out["type"] = std::string(track_type_name(track_type));
    return out;
}

}  // namespace kestrum
