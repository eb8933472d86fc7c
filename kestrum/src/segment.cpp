// Segment base classes and the records media segments carry.
#include "kestrum/segment.hpp"

#include <algorithm>

#include "kestrum/animation.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

using nlohmann::ordered_json;

// Builds the parts of a timeline segment and writes them out as ordered JSON records. Three levels
// stack up: the base holds ids, the target range and keyframe lists, the media level adds source
// range, speed and volume, and the visual level adds clip settings and scaling. Each level's
// export_json calls the one below it and then adds its own fields. The speed record is tied to its
// segment by an id in extra_material_refs, a list that the copy constructors also work on. Copying
// a segment gives it and its keyframes new ids, while the base keeps the material id.
Speed::Speed(double speed_) : global_id(new_uuid_hex()), speed(speed_) {}

ordered_json Speed::export_json() const {
    return ordered_json{
        {"curve_speed", nullptr}, {"id", global_id}, {"mode", 0},
        {"speed", speed},         {"type", "speed"},
    };
}

AudioFade::AudioFade(int64_t in, int64_t out)
    : fade_id(new_uuid_hex()), in_duration(in), out_duration(out) {}

ordered_json AudioFade::export_json() const {
    return ordered_json{
        {"id", fade_id},
        {"fade_in_duration", in_duration},
        {"fade_out_duration", out_duration},
        {"fade_type", 0},
        {"type", "audio_fade"},
    };
}

ordered_json ClipSettings::export_json() const {
    return ordered_json{
        {"alpha", alpha},
        {"flip", ordered_json{{"horizontal", flip_horizontal}, {"vertical", flip_vertical}}},
        {"rotation", rotation},
        {"scale", ordered_json{{"x", scale_x}, {"y", scale_y}}},
        {"transform", ordered_json{{"x", transform_x}, {"y", transform_y}}},
    };
}

// ---------------------------------------------------------------------------

BaseSegment::BaseSegment(std::string material_id_, Timerange target)
    : segment_id(new_uuid_hex()), material_id(std::move(material_id_)), target_timerange(target) {}

// A copy is a new segment on the same material: it gets its own segment_id but shares material_id,
// so a derived class that owns its material has to replace that id itself.
BaseSegment::BaseSegment(const BaseSegment& other)
    : segment_id(new_uuid_hex()),
      material_id(other.material_id),
      target_timerange(other.target_timerange),
      common_keyframes(other.common_keyframes) {
    // The lists were copied with the ids of the original, so each list and each keyframe in it is
    // renamed here; otherwise two segments would export the same keyframe ids.
    for (KeyframeList& list : common_keyframes) {
        list.list_id = new_uuid_hex();
        for (Keyframe& keyframe : list.keyframes) keyframe.kf_id = new_uuid_hex();
    }
}

// Goes through the copy constructor, so the assigned segment also ends up with fresh ids. The
// temporary is an rvalue and needs a move assignment in the class; without one this line would
// call itself without end.
BaseSegment& BaseSegment::operator=(const BaseSegment& other) {
    if (this != &other) *this = BaseSegment(other);
    return *this;
}

void BaseSegment::rename_ref(std::vector<std::string>& refs, const std::string& old_id,
                             const std::string& new_id) {
    // Replaces each equal entry where it stands, so the order of the refs is kept; if old_id is
    // not in the list, nothing changes.
    std::replace(refs.begin(), refs.end(), old_id, new_id);
}

void BaseSegment::add_common_keyframe(KeyframeProperty property, int64_t time_offset,
                                      double value) {
    // There is at most one list per property: a second keyframe for the same property joins the
    // list found here.
    auto list =
        std::find_if(common_keyframes.begin(), common_keyframes.end(),
                     [&](const KeyframeList& l) { return l.keyframe_property == property; });
    if (list != common_keyframes.end()) {
        list->add_keyframe(time_offset, value);
        return;
    }
    // The new list gets its keyframe before it is stored, so a failure in add_keyframe leaves no
    // empty list behind.
    KeyframeList fresh(property);
    fresh.add_keyframe(time_offset, value);
    common_keyframes.push_back(std::move(fresh));
}

// Without keyframes the record still carries an empty array. Derived classes add their fields to
// this record, and assigning a key that is already here would overwrite it in place.
ordered_json BaseSegment::export_json() const {
    ordered_json keyframes = ordered_json::array();
    for (const auto& list : common_keyframes) keyframes.push_back(list.export_json());
    return ordered_json{
        {"enable_adjust", true},
        {"enable_color_correct_adjust", false},
        {"enable_color_curves", true},
        {"enable_color_match_adjust", false},
        {"enable_color_wheels", true},
        {"enable_lut", true},
        {"enable_smart_color_adjust", false},
        {"last_nonzero_volume", 1.0},
        {"reverse", false},
        {"track_attribute", 0},
        {"track_render_index", 0},
        {"visible", true},
        {"id", segment_id},
        {"material_id", material_id},
        {"target_timerange", target_timerange.export_json()},
        {"common_keyframes", std::move(keyframes)},
        {"keyframe_refs", ordered_json::array()},
    };
}

// ---------------------------------------------------------------------------

MediaSegment::MediaSegment(std::string material_id_, std::optional<Timerange> source,
                           Timerange target, double speed_, double volume_, bool change_pitch_)
    : BaseSegment(std::move(material_id_), target),
      source_timerange(source),
      speed(std::make_shared<Speed>(speed_)),
      volume(volume_),
      change_pitch(change_pitch_),
      extra_material_refs{speed->global_id} {}

// The speed is set in the body, not in the initializer list: speed is initialized before
// extra_material_refs, and fresh_copy works on that list, which must already hold the refs of the
// original.
MediaSegment::MediaSegment(const MediaSegment& other)
    : BaseSegment(other),
      source_timerange(other.source_timerange),
      volume(other.volume),
      change_pitch(other.change_pitch),
      extra_material_refs(other.extra_material_refs) {
    speed = fresh_copy(other.speed, &Speed::global_id, &extra_material_refs);
}

MediaSegment& MediaSegment::operator=(const MediaSegment& other) {
    if (this != &other) *this = MediaSegment(other);
    return *this;
}

ordered_json MediaSegment::export_json() const {
    ordered_json record = BaseSegment::export_json();
    // Both branches must have one type, hence the wrapped null; a segment without a source range
    // writes null rather than dropping the key.
    record["source_timerange"] =
        source_timerange ? source_timerange->export_json() : ordered_json(nullptr);
    // Only the plain factor goes into the segment; the full Speed record is reached through its id
    // in extra_material_refs.
    record["speed"] = speed->speed;
    record["volume"] = volume;
    record["extra_material_refs"] = extra_material_refs;
    record["is_tone_modify"] = change_pitch;
    return record;
}

// ---------------------------------------------------------------------------

VisualSegment::VisualSegment(std::string material_id_, std::optional<Timerange> source,
                             Timerange target, double speed_, double volume_, bool change_pitch_,
                             std::optional<ClipSettings> clip)
    : MediaSegment(std::move(material_id_), source, target, speed_, volume_, change_pitch_),
      clip_settings(clip.value_or(ClipSettings{})) {}

// Here fresh_copy can run in the initializer list, because extra_material_refs belongs to the base
// part, which is complete by then.
VisualSegment::VisualSegment(const VisualSegment& other)
    : MediaSegment(other),
      clip_settings(other.clip_settings),
      uniform_scale(other.uniform_scale),
      animations_instance(fresh_copy(other.animations_instance, &SegmentAnimations::animation_id,
                                     &extra_material_refs)) {}

VisualSegment& VisualSegment::operator=(const VisualSegment& other) {
    if (this != &other) *this = VisualSegment(other);
    return *this;
}

VisualSegment& VisualSegment::add_keyframe(KeyframeProperty property, const TimeArg& time_offset,
                                           double value) {
    // The offset is read first, so that a bad time text leaves the segment as it was.
    int64_t offset = tim(time_offset);
    // Uniform and per-axis scaling exclude each other. After a scale_x keyframe the flag is off
    // and a uniform_scale keyframe is refused; the throw comes before anything is changed.
    if (property == KeyframeProperty::uniform_scale) {
        if (!uniform_scale) {
            throw ValueError("已设置 scale_x 或 scale_y 时, 不能再设置 uniform_scale");
        }
        property = KeyframeProperty::scale_x;  // uniform scaling is kept in the scale_x list
    } else if (property == KeyframeProperty::scale_x || property == KeyframeProperty::scale_y) {
        // Nothing in this method turns the flag back on, so one keyframe for either axis settles
        // the choice for the segment.
        uniform_scale = false;
    }
    add_common_keyframe(property, offset, value);
    return *this;
}

ordered_json VisualSegment::export_json() const {
    ordered_json record = MediaSegment::export_json();
    record["clip"] = clip_settings.export_json();
    // The value is fixed at 1.0; only the switch depends on the segment, since the actual scale is
    // in the clip settings and keyframes.
    record["uniform_scale"] = ordered_json{{"on", uniform_scale}, {"value", 1.0}};
    return record;
}

}  // namespace kestrum
