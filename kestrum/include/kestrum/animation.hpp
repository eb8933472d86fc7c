// Animations of segments: video intros, outros and group animations, text
// intros, outros and loops, and the set of animations of one segment with
// the rules of which combinations are allowed.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/metadata/effect_meta.hpp"
#include "kestrum/metadata/text_intro.hpp"
#include "kestrum/metadata/text_loop.hpp"
#include "kestrum/metadata/text_outro.hpp"
#include "kestrum/metadata/video_group_animation.hpp"
#include "kestrum/metadata/video_intro.hpp"
#include "kestrum/metadata/video_outro.hpp"
#include "kestrum/time_util.hpp"

namespace kestrum {

// One catalogue animation played over part of a segment. `start` and
// `duration` are microseconds from the segment's start, as the segment
// computed them; nothing here checks them against the segment.
class Animation {
  public:
    std::string name;            // the row's title
    std::string effect_id;       // the row's effect_id, also the record's "id"
    std::string resource_id;     // the row's resource_id
    std::string animation_type;  // "in", "out", "group" (video) or "in", "out", "loop" (text)
    int64_t start;
    int64_t duration;
    bool is_video_animation;

    // "anim_adjust_params", "platform", "panel", "material_type", "name", "id",
    // "type", "resource_id", "start", "duration", in this order.
    nlohmann::ordered_json export_json() const;

  protected:
    // Raises the catalogue's ValueError for a row whose identifiers are unknown.
    Animation(const AnimationMeta& meta, std::string animation_type, int64_t start,
              int64_t duration, bool is_video_animation);
};

// An animation of a video or sticker segment.
class VideoAnimation : public Animation {
  public:
    VideoAnimation(const IntroType& animation_type, int64_t start, int64_t duration);
    VideoAnimation(const OutroType& animation_type, int64_t start, int64_t duration);
    VideoAnimation(const GroupAnimationType& animation_type, int64_t start, int64_t duration);
};

// An animation of a text segment.
class Text_animation : public Animation {
  public:
    Text_animation(const TextIntro& animation_type, int64_t start, int64_t duration);
    Text_animation(const TextOutro& animation_type, int64_t start, int64_t duration);
    Text_animation(const TextLoopAnim& animation_type, int64_t start, int64_t duration);
};

// The set of animations of one segment: at most one of each kind; a video
// group animation excludes every other video animation; nothing can follow a
// text loop animation.
class SegmentAnimations {
  public:
    // An empty set with a fresh identifier.
    SegmentAnimations();

    std::string animation_id;
    std::vector<Animation> animations;  // in the order of addition

    // Start and duration of the set's first animation of that kind, or nullopt.
    std::optional<Timerange> get_animation_trange(std::string_view animation_type) const;

    // Adds the animation when the rules allow it; otherwise raises ValueError
    // and leaves the set unchanged. Checks, in order: same kind present; a
    // group animation present / a group animation into a non-empty set
    // (video); a loop animation present (text).
    void add_animation(const Animation& animation);

    // {"id", "type": "sticker_animation", "multi_language_current": "none",
    //  "animations": [...]}, for video and text segments alike.
    nlohmann::ordered_json export_json() const;
};

// The kind that the catalogue table of an animation member stands for ("in",
// "out", "group" or "loop").
inline const char* animation_kind(const IntroType&) {
    return "in";
}
inline const char* animation_kind(const OutroType&) {
    return "out";
}
inline const char* animation_kind(const GroupAnimationType&) {
    return "group";
}
inline const char* animation_kind(const TextIntro&) {
    return "in";
}
inline const char* animation_kind(const TextOutro&) {
    return "out";
}
inline const char* animation_kind(const TextLoopAnim&) {
    return "loop";
}

}  // namespace kestrum
