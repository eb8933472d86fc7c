// Keyframes and keyframe lists.
#include "kestrum/keyframe.hpp"

#include <algorithm>
#include <array>

#include "kestrum/ids.hpp"

namespace kestrum {

namespace {

// Keeps keyframes for one property in time order and turns them into JSON. A single table ties
// each property to a short name and to the value written in exports, and the lookups in both
// directions read that table. A list takes its id when it is built, each keyframe takes its own on
// insertion, and exporting a list exports its keyframes in stored order.
struct PropertyNames {
    KeyframeProperty property;
    std::string_view name;
    std::string_view value;
};

// Row order matters: names_of() uses the enumerator's number as the index, so a row must sit at
// the position of its enumerator. A swapped pair would export one property under the other's value
// without any error.
constexpr std::array<PropertyNames, 11> kPropertyNames{{
    {KeyframeProperty::position_x, "position_x", "KFTypePositionX"},
    {KeyframeProperty::position_y, "position_y", "KFTypePositionY"},
    {KeyframeProperty::rotation, "rotation", "KFTypeRotation"},
    {KeyframeProperty::scale_x, "scale_x", "KFTypeScaleX"},
    {KeyframeProperty::scale_y, "scale_y", "KFTypeScaleY"},
    {KeyframeProperty::uniform_scale, "uniform_scale", "UNIFORM_SCALE"},
    {KeyframeProperty::alpha, "alpha", "KFTypeAlpha"},
    {KeyframeProperty::saturation, "saturation", "KFTypeSaturation"},
    {KeyframeProperty::contrast, "contrast", "KFTypeContrast"},
    {KeyframeProperty::brightness, "brightness", "KFTypeBrightness"},
    {KeyframeProperty::volume, "volume", "KFTypeVolume"},
}};

const PropertyNames& names_of(KeyframeProperty property) {
    // at() checks the range, so a number past the last row throws std::out_of_range instead of
    // reading beyond the table.
    return kPropertyNames.at(static_cast<size_t>(property));
}

nlohmann::ordered_json control_point() {
    nlohmann::ordered_json point = nlohmann::ordered_json::object();
    point["x"] = 0.0;
    point["y"] = 0.0;
    return point;
}

}  // namespace

std::string_view keyframe_property_value(KeyframeProperty property) {
    return names_of(property).value;
}

std::string_view keyframe_property_name(KeyframeProperty property) {
    return names_of(property).name;
}

// The match is exact and case-sensitive: "alpha" is found, "Alpha" gives nullopt.
std::optional<KeyframeProperty> keyframe_property_from_name(std::string_view name) {
    for (const auto& entry : kPropertyNames) {
        if (entry.name == name) return entry.property;
    }
    return std::nullopt;
}

std::optional<KeyframeProperty> keyframe_property_from_value(std::string_view value) {
    for (const auto& entry : kPropertyNames) {
        if (entry.value == value) return entry.property;
    }
    return std::nullopt;
}

Keyframe::Keyframe(int64_t time_offset_, double value)
    : kf_id(new_uuid_hex()), time_offset(time_offset_), values{value} {}

nlohmann::ordered_json Keyframe::export_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["curveType"] = "Line";
    out["graphID"] = "";
    out["left_control"] = control_point();
    out["right_control"] = control_point();
    out["id"] = kf_id;
    out["time_offset"] = time_offset;
    // Starting from an explicit array makes an empty value list export as [] rather than null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (double v : values) list.push_back(v);
    out["values"] = std::move(list);
    return out;
}

KeyframeList::KeyframeList(KeyframeProperty keyframe_property_)
    : list_id(new_uuid_hex()), keyframe_property(keyframe_property_) {}

void KeyframeList::add_keyframe(int64_t time_offset, double value) {
    // The binary search relies on the list already being sorted by time_offset. upper_bound places
    // an equal offset after the existing ones and replaces nothing: adding 100 to 0, 100, 200
    // inserts at index 2.
    auto at = std::upper_bound(
        keyframes.begin(), keyframes.end(), time_offset,
        [](int64_t offset, const Keyframe& kf) { return offset < kf.time_offset; });
    keyframes.insert(at, Keyframe(time_offset, value));
}

nlohmann::ordered_json KeyframeList::export_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = list_id;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Keyframe& kf : keyframes) list.push_back(kf.export_json());
    out["keyframe_list"] = std::move(list);
    out["material_id"] = "";
    out["property_type"] = std::string(keyframe_property_value(keyframe_property));
    return out;
}

}  // namespace kestrum
