// Keyframes: the value of one animatable property of a segment at one time
// offset, and the ordered list of them for one property.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// The properties that keyframes can drive.
enum class KeyframeProperty {
    position_x,
    position_y,
    rotation,
    scale_x,
    scale_y,
    uniform_scale,
    alpha,
    saturation,
    contrast,
    brightness,
    volume,
};

// Every member, in declaration order.
inline constexpr KeyframeProperty kAllKeyframeProperties[] = {
    KeyframeProperty::position_x, KeyframeProperty::position_y, KeyframeProperty::rotation,
    KeyframeProperty::scale_x,    KeyframeProperty::scale_y,    KeyframeProperty::uniform_scale,
    KeyframeProperty::alpha,      KeyframeProperty::saturation, KeyframeProperty::contrast,
    KeyframeProperty::brightness, KeyframeProperty::volume,
};

// The name written to the draft file, e.g. "KFTypePositionX".
std::string_view keyframe_property_value(KeyframeProperty property);
// The member's own name, e.g. "position_x".
std::string_view keyframe_property_name(KeyframeProperty property);
// The member of that own name ("position_x"), or nullopt.
std::optional<KeyframeProperty> keyframe_property_from_name(std::string_view name);
// The member whose file name is `value` ("KFTypePositionX"), or nullopt.
std::optional<KeyframeProperty> keyframe_property_from_value(std::string_view value);

// One keyframe with linear interpolation. `values` holds exactly one number,
// in the editor's scale for the property; it is neither checked nor converted.
class Keyframe {
  public:
    Keyframe(int64_t time_offset, double value);

    std::string kf_id;
    int64_t time_offset;
    std::vector<double> values;

    // {"curveType": "Line", "graphID": "", "left_control": {...}, "right_control": {...},
    //  "id", "time_offset", "values"}
    nlohmann::ordered_json export_json() const;
};

// The keyframes of one property, always in ascending time offset; keyframes
// with equal offsets stay in the order they were added.
class KeyframeList {
  public:
    explicit KeyframeList(KeyframeProperty keyframe_property);

    std::string list_id;
    KeyframeProperty keyframe_property;
    std::vector<Keyframe> keyframes;

    // Adds a new keyframe behind every keyframe whose offset is lower or equal.
    void add_keyframe(int64_t time_offset, double value);

    // {"id", "keyframe_list": [...], "material_id": "", "property_type"}
    nlohmann::ordered_json export_json() const;
};

}  // namespace kestrum
