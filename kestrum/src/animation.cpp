// Segment animations and the rules of their sets.
#include "kestrum/animation.hpp"

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

using json = nlohmann::ordered_json;

// The last argument is what separates the two families: true exports the "video" strings and
// applies the group rule in add_animation, false exports "sticker" and applies the loop rule.
Animation::Animation(const AnimationMeta& meta, std::string animation_type_, int64_t start_,
                     int64_t duration_, bool is_video_animation_)
    : name(meta.title),
      effect_id(meta.effect_id),
      resource_id(meta.resource_id),
      animation_type(std::move(animation_type_)),
      start(start_),
      duration(duration_),
      is_video_animation(is_video_animation_) {}

// The keys go into an ordered_json, which keeps insertion order, so the order of these assignments
// is the order in the written file.
json Animation::export_json() const {
    json j;
    j["anim_adjust_params"] = nullptr;
    j["platform"] = "all";
    j["panel"] = is_video_animation ? "video" : "";
    j["material_type"] = is_video_animation ? "video" : "sticker";
    j["name"] = name;
    j["id"] = effect_id;
    j["type"] = animation_type;
    j["resource_id"] = resource_id;
    j["start"] = start;
    j["duration"] = duration;
    return j;
}

// The argument's type picks both the catalogue row and, through the animation_kind overloads, the
// type string that SegmentAnimations compares and exports.
VideoAnimation::VideoAnimation(const IntroType& type, int64_t start, int64_t duration)
    : Animation(type.value(), animation_kind(type), start, duration, true) {}
VideoAnimation::VideoAnimation(const OutroType& type, int64_t start, int64_t duration)
    : Animation(type.value(), animation_kind(type), start, duration, true) {}
VideoAnimation::VideoAnimation(const GroupAnimationType& type, int64_t start, int64_t duration)
    : Animation(type.value(), animation_kind(type), start, duration, true) {}

Text_animation::Text_animation(const TextIntro& type, int64_t start, int64_t duration)
    : Animation(type.value(), animation_kind(type), start, duration, false) {}
Text_animation::Text_animation(const TextOutro& type, int64_t start, int64_t duration)
    : Animation(type.value(), animation_kind(type), start, duration, false) {}
Text_animation::Text_animation(const TextLoopAnim& type, int64_t start, int64_t duration)
    : Animation(type.value(), animation_kind(type), start, duration, false) {}

SegmentAnimations::SegmentAnimations() : animation_id(new_uuid_hex()) {}

// Returns the first match. Among animations let in by add_animation it is also the sole match, as
// that method refuses a second one of the same type.
std::optional<Timerange> SegmentAnimations::get_animation_trange(
    std::string_view animation_type) const {
    for (const auto& a : animations) {
        if (a.animation_type == animation_type) return Timerange(a.start, a.duration);
    }
    return std::nullopt;
}

// Every check comes before the push_back, so a refused animation leaves the list as it was.
void SegmentAnimations::add_animation(const Animation& animation) {
    auto holds = [this](std::string_view type) {
        for (const auto& a : animations) {
            if (a.animation_type == type) return true;
        }
        return false;
    };
    if (holds(animation.animation_type)) {
        throw ValueError("当前片段已存在类型为 '" + animation.animation_type + "' 的动画");
    }
    if (animation.is_video_animation) {
        // A group animation must be alone: nothing may follow it, and it may not follow anything.
        // A second group is already stopped by the duplicate check above.
        if (holds("group")) throw ValueError("当前片段已存在组合动画, 此时不能添加其它动画");
        if (animation.animation_type == "group" && !animations.empty()) {
            throw ValueError("当前片段已存在动画时, 不能添加组合动画");
        }
    } else if (holds("loop")) {
        // For text the order of calls matters: an intro followed by a loop is accepted, but once a
        // loop is held any further text animation is refused.
        throw ValueError(
            "当前片段已存在循环动画, 若希望同时使用循环动画和入出场动画, "
            "请先添加出入场动画再添加循环动画");
    }
    animations.push_back(animation);
}

json SegmentAnimations::export_json() const {
    // Starting from an explicit array makes an empty set export as [] rather than null.
    json list = json::array();
    for (const auto& a : animations) list.push_back(a.export_json());
    json j;
    j["id"] = animation_id;
    j["type"] = "sticker_animation";
    j["multi_language_current"] = "none";
    j["animations"] = std::move(list);
    return j;
}

}  // namespace kestrum
