// Segment foundations: the chain of base classes every segment is built from
// (BaseSegment, MediaSegment, VisualSegment) and the small records media
// segments carry (Speed, AudioFade, ClipSettings). Each class writes its
// base's record first and appends its own keys.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrum/ids.hpp"
#include "kestrum/keyframe.hpp"
#include "kestrum/time_util.hpp"

namespace kestrum {

class SegmentAnimations;  // kestrum/animation.hpp

// A constant playback speed (group "speeds"). Curved speeds are not supported.
class Speed {
  public:
    explicit Speed(double speed);

    std::string global_id;  // fresh identifier
    double speed;           // 1.0 is normal speed

    // {"curve_speed": null, "id", "mode": 0, "speed", "type": "speed"}
    nlohmann::ordered_json export_json() const;
};

// A fade-in and fade-out of the sound (group "audio_fades").
class AudioFade {
  public:
    AudioFade(int64_t in_duration, int64_t out_duration);

    std::string fade_id;   // fresh identifier
    int64_t in_duration;   // microseconds of fade-in
    int64_t out_duration;  // microseconds of fade-out

    // {"id", "fade_in_duration", "fade_out_duration", "fade_type": 0, "type": "audio_fade"}
    nlohmann::ordered_json export_json() const;
};

// Picture adjustment of a visual segment; the defaults leave the picture as it is.
struct ClipSettings {
    double alpha = 1.0;  // opacity, 0 to 1
    bool flip_horizontal = false;
    bool flip_vertical = false;
    double rotation = 0.0;  // clockwise degrees
    double scale_x = 1.0;
    double scale_y = 1.0;
    double transform_x = 0.0;  // in half canvas widths
    double transform_y = 0.0;  // in half canvas heights

    // {"alpha", "flip": {"horizontal", "vertical"}, "rotation", "scale": {"x", "y"},
    //  "transform": {"x", "y"}}
    nlohmann::ordered_json export_json() const;

    bool operator==(const ClipSettings&) const = default;
};

// What every segment has: identity, what it plays, where it sits on the
// timeline and its keyframe lists (at most one per property, in the order in
// which the properties got their first keyframe).
//
// A copy is a new segment, not a second handle on the same one: it gets a
// fresh identifier, and so do its keyframe lists, its keyframes and every
// record it owns (speed, fade, effects, animations ...), so that an original
// and its copies can be placed in one draft. The material it plays keeps its
// identifier (a material shared by several segments is listed once). Moving
// keeps every identifier.
class BaseSegment {
  public:
    BaseSegment(std::string material_id, Timerange target_timerange);
    BaseSegment(const BaseSegment& other);
    BaseSegment& operator=(const BaseSegment& other);
    BaseSegment(BaseSegment&&) = default;
    BaseSegment& operator=(BaseSegment&&) = default;
    virtual ~BaseSegment() = default;

    std::string segment_id;  // fresh identifier
    std::string material_id;
    Timerange target_timerange;
    std::vector<KeyframeList> common_keyframes;

    int64_t start() const { return target_timerange.start; }
    void set_start(int64_t start) { target_timerange.start = start; }
    int64_t duration() const { return target_timerange.duration; }
    void set_duration(int64_t duration) { target_timerange.duration = duration; }
    int64_t end() const { return target_timerange.end(); }

    // Whether the target ranges overlap (ranges that only touch do not).
    bool overlaps(const BaseSegment& other) const {
        return target_timerange.overlaps(other.target_timerange);
    }

    // The common part of every segment record.
    virtual nlohmann::ordered_json export_json() const;

  protected:
    // Replaces every `old_id` in `refs` by `new_id` (for copies of attached records).
    static void rename_ref(std::vector<std::string>& refs, const std::string& old_id,
                           const std::string& new_id);

    // A copy of `record` whose identifier member `id` is fresh (null stays
    // null). When `refs` is given, the copy's identifier replaces the
    // original's there.
    template <class T>
    static std::shared_ptr<T> fresh_copy(const std::shared_ptr<T>& record,
                                         std::type_identity_t<std::string T::*> id,
                                         std::vector<std::string>* refs,
                                         std::string (*make_id)() = nullptr);

    // Adds a keyframe to the list of `property`, making and appending the list
    // when the segment has none for it yet.
    void add_common_keyframe(KeyframeProperty property, int64_t time_offset, double value);
};

// A segment that plays a cut of a material at a speed and a volume, with the
// list of auxiliary records attached to it (its Speed first).
class MediaSegment : public BaseSegment {
  public:
    MediaSegment(std::string material_id, std::optional<Timerange> source_timerange,
                 Timerange target_timerange, double speed, double volume, bool change_pitch);
    // A copy has its own Speed record (fresh identifier, named in
    // extra_material_refs in place of the original's).
    MediaSegment(const MediaSegment& other);
    MediaSegment& operator=(const MediaSegment& other);
    MediaSegment(MediaSegment&&) = default;
    MediaSegment& operator=(MediaSegment&&) = default;

    std::optional<Timerange> source_timerange;  // in the material's own time
    std::shared_ptr<Speed> speed;
    double volume;
    bool change_pitch;
    // Identifiers of the attached records, in the order of attachment.
    std::vector<std::string> extra_material_refs;

    // The base record plus "source_timerange", "speed", "volume",
    // "extra_material_refs", "is_tone_modify".
    nlohmann::ordered_json export_json() const override;
};

// A media segment with a picture: clip settings, uniform scaling, keyframes of
// picture properties and (made by video and text segments) animations.
class VisualSegment : public MediaSegment {
  public:
    VisualSegment(std::string material_id, std::optional<Timerange> source_timerange,
                  Timerange target_timerange, double speed, double volume, bool change_pitch,
                  std::optional<ClipSettings> clip_settings = std::nullopt);
    // A copy has its own set of animations (fresh identifier).
    VisualSegment(const VisualSegment& other);
    VisualSegment& operator=(const VisualSegment& other);
    VisualSegment(VisualSegment&&) = default;
    VisualSegment& operator=(VisualSegment&&) = default;

    ClipSettings clip_settings;
    // True until a keyframe of scale_x or scale_y is added; then false for good.
    bool uniform_scale = true;
    std::shared_ptr<SegmentAnimations> animations_instance;  // absent at first

    // Adds a keyframe of `property` at `time_offset` (microseconds or a time
    // text). A uniform_scale keyframe goes into the scale_x list while uniform
    // scaling holds; once scale_x or scale_y has a keyframe it is refused with
    // ValueError "已设置 scale_x 或 scale_y 时, 不能再设置 uniform_scale".
    VisualSegment& add_keyframe(KeyframeProperty property, const TimeArg& time_offset,
                                double value);

    // The media record plus "clip" and "uniform_scale".
    nlohmann::ordered_json export_json() const override;
};

template <class T>
std::shared_ptr<T> BaseSegment::fresh_copy(const std::shared_ptr<T>& record,
                                           std::type_identity_t<std::string T::*> id,
                                           std::vector<std::string>* refs,
                                           std::string (*make_id)()) {
    if (!record) return nullptr;
    auto copy = std::make_shared<T>(*record);
    (*copy).*id = make_id ? make_id() : new_uuid_hex();
    if (refs) rename_ref(*refs, (*record).*id, (*copy).*id);
    return copy;
}

}  // namespace kestrum
