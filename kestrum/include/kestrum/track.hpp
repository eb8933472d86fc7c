// Tracks: the kinds of track with the segment class each accepts, the handle
// by which callers name an attached track, the description of a track still
// to be attached, the base of own and template tracks, and the own `Track`
// that refuses segments of the wrong class or overlapping in time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

class BaseSegment;  // kestrum/segment.hpp

// A segment class that a kind of track accepts.
struct SegmentClass {
    std::string_view name;                    // "VideoSegment"
    bool (*is_instance)(const BaseSegment&);  // of the class or one derived from it
    bool (*is_exactly)(const BaseSegment&);   // of the class itself
};

// What each kind of track carries.
struct TrackTypeMeta {
    const SegmentClass* segment_type;  // null when the kind accepts no segment
    bool allow_modify;                 // editable when read from a template
};

// The kinds of track, in this order. The member name is the "type" text of
// the draft file.
enum class TrackType { video, audio, effect, filter, sticker, text, adjust };

inline constexpr TrackType kAllTrackTypes[] = {
    TrackType::video,   TrackType::audio, TrackType::effect, TrackType::filter,
    TrackType::sticker, TrackType::text,  TrackType::adjust};

// "video", "audio", ...
std::string_view track_type_name(TrackType type);
// "TrackType.video": the form shown in messages.
std::string track_type_repr(TrackType type);
const TrackTypeMeta& track_type_meta(TrackType type);
// The member of exactly that name. ValueError "Invalid track type: {name}".
TrackType track_type_from_name(std::string_view name);
std::ostream& operator<<(std::ostream& out, TrackType type);

// The segment classes the kinds accept.
const SegmentClass& video_segment_class();
const SegmentClass& audio_segment_class();
const SegmentClass& effect_segment_class();
const SegmentClass& filter_segment_class();
const SegmentClass& sticker_segment_class();
const SegmentClass& text_segment_class();

// The handle of an own track attached to a draft document. Issued by the
// document; accepted only by the document whose owner identifier it carries.
struct TrackRef {
    std::string track_id;
    TrackType track_type;
    std::string name;                  // as when the handle was made
    std::optional<std::string> owner;  // the issuing document's identifier

    TrackRef(std::string track_id, TrackType track_type, std::string name,
             std::optional<std::string> owner = std::nullopt)
        : track_id(std::move(track_id)),
          track_type(track_type),
          name(std::move(name)),
          owner(std::move(owner)) {}

    bool operator==(const TrackRef&) const = default;
};

// A track to attach: absent name means the kind's own name.
struct TrackSpec {
    TrackType track_type;
    std::optional<std::string> name = std::nullopt;
    bool mute = false;
};

// Base of own tracks and template tracks.
class BaseTrack {
  public:
    BaseTrack(TrackType track_type, std::string name, std::string track_id, int64_t track_order)
        : track_type(track_type),
          name(std::move(name)),
          track_id(std::move(track_id)),
          track_order(track_order) {}
    virtual ~BaseTrack() = default;

    TrackType track_type;
    std::string name;
    std::string track_id;
    int64_t track_order;  // place in the stack, 0 at the bottom

    // The track's entry of the "tracks" list.
    virtual nlohmann::ordered_json export_json() const = 0;
};

// A track built by the toolkit.
class Track : public BaseTrack {
  public:
    // A fresh identifier and no segments.
    Track(TrackType track_type, std::string name, int64_t track_order, bool mute);

    bool mute;

    // Segments in the order they were added (not sorted by time).
    const std::vector<std::shared_ptr<BaseSegment>>& segments() const { return segments_; }

    // The segment class this track accepts, or null (adjust).
    const SegmentClass* accept_segment_type() const;

    // End of the segment added last, 0 without segments.
    int64_t end_time() const;

    // Places a segment and returns the track. TypeError "New segment ({class})
    // is not of the same type as the track ({accepted})" for a segment of
    // another class; SegmentOverlap "New segment overlaps with existing
    // segment [start: {start}, end: {end}]" (the new segment's range) when its
    // target range overlaps one already placed. The track is unchanged then.
    //
    // The overlap test uses an ordered index of the ranges as they were when
    // placed: O(log n) per call.
    Track& add_segment(std::shared_ptr<BaseSegment> segment);

    // Whether a segment with this target range could be placed without
    // overlapping (the test of add_segment).
    bool overlaps_any(int64_t start, int64_t duration) const;

    nlohmann::ordered_json export_json() const override;

  private:
    std::vector<std::shared_ptr<BaseSegment>> segments_;
    // Placed ranges with a positive duration: start -> end. They never overlap
    // one another, so their ends grow with their starts.
    std::multimap<int64_t, int64_t> positive_;
    // Starts of placed ranges of zero duration.
    std::multiset<int64_t> empty_;
    // Placed ranges of negative duration (start, end), tested one by one.
    std::vector<std::pair<int64_t, int64_t>> negative_;
};

}  // namespace kestrum
