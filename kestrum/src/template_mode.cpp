// Template tracks and segments.
#include "kestrum/template_mode.hpp"

#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

namespace {

using json = nlohmann::ordered_json;

// Sets a member in place when present, at the end otherwise.
void set_member(json& object, const char* key, json value) {
    object[key] = std::move(value);
}

std::string segment_id_of(const json& object) {
    auto it = object.find("id");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string material_id_of(const json& object) {
    return json_to_text(json_member(object, "material_id"));
}

}  // namespace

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

ShrinkMode shrink_mode_from_name(std::string_view name) {
    for (ShrinkMode m : {ShrinkMode::cut_head, ShrinkMode::cut_tail, ShrinkMode::cut_tail_align,
                         ShrinkMode::shrink}) {
        if (shrink_mode_name(m) == name) return m;
    }
    throw ValueError("Unsupported shrink mode: " + std::string(name));
}

ExtendMode extend_mode_from_name(std::string_view name) {
    for (ExtendMode m : {ExtendMode::cut_material_tail, ExtendMode::extend_head,
                         ExtendMode::extend_tail, ExtendMode::push_tail}) {
        if (extend_mode_name(m) == name) return m;
    }
    throw ValueError("Unsupported extend mode: " + std::string(name));
}

// ---------------------------------------------------------------------------

ImportedSegment::ImportedSegment(json json_data)
    : BaseSegment(material_id_of(json_data),
                  Timerange::import_json(json_member(json_data, "target_timerange"))),
      raw_data(std::move(json_data)) {
    segment_id = segment_id_of(raw_data);
}

json ImportedSegment::export_json() const {
    json out = raw_data;
    set_member(out, "material_id", material_id);
    set_member(out, "target_timerange", target_timerange.export_json());
    return out;
}

std::shared_ptr<ImportedSegment> ImportedSegment::clone() const {
    return std::make_shared<ImportedSegment>(*this);
}

ImportedMediaSegment::ImportedMediaSegment(json json_data)
    : ImportedSegment(std::move(json_data)),
      source_timerange(Timerange::import_json(json_member(raw_data, "source_timerange"))) {}

json ImportedMediaSegment::export_json() const {
    json out = ImportedSegment::export_json();
    set_member(out, "source_timerange", source_timerange.export_json());
    return out;
}

std::shared_ptr<ImportedSegment> ImportedMediaSegment::clone() const {
    return std::make_shared<ImportedMediaSegment>(*this);
}

// ---------------------------------------------------------------------------

namespace {

TrackType type_of(const json& object) {
    const json& type = json_member(object, "type");
    if (!type.is_string()) {
        throw ValueError("Invalid track type: " + json_to_text(type));
    }
    return track_type_from_name(type.get_ref<const std::string&>());
}

std::string name_of(const json& object) {
    if (!object.is_object()) return {};
    auto it = object.find("name");
    return it == object.end() ? std::string() : json_to_text(*it);
}

}  // namespace

ImportedTrack::ImportedTrack(json json_data, int64_t track_order)
    : BaseTrack(type_of(json_data), name_of(json_data), json_to_text(json_member(json_data, "id")),
                track_order),
      raw_data(std::move(json_data)) {}

json ImportedTrack::export_base() const {
    json out = raw_data;
    set_member(out, "name", name);
    set_member(out, "id", track_id);
    return out;
}

json ImportedTrack::export_json() const {
    return export_base();
}

std::shared_ptr<ImportedTrack> ImportedTrack::clone() const {
    return std::make_shared<ImportedTrack>(*this);
}

EditableTrack::EditableTrack(json json_data, int64_t track_order, bool media)
    : ImportedTrack(std::move(json_data), track_order) {
    auto it = raw_data.find("segments");
    if (it == raw_data.end()) return;
    if (!it->is_array()) {
        throw TypeError("track '" + track_id + "': \"segments\" must be a list, got " +
                        std::string(it->type_name()));
    }
    json objects = std::move(*it);
    *it = json::array();
    segments.reserve(objects.size());
    for (json& object : objects) {
        if (!object.is_object()) {
            throw TypeError("track '" + track_id + "': a segment must be an object, got " +
                            std::string(object.type_name()));
        }
        if (media) {
            segments.push_back(std::make_shared<ImportedMediaSegment>(std::move(object)));
        } else {
            segments.push_back(std::make_shared<ImportedSegment>(std::move(object)));
        }
    }
}

int64_t EditableTrack::start_time() const {
    return segments.empty() ? 0 : segments.front()->start();
}

int64_t EditableTrack::end_time() const {
    return segments.empty() ? 0 : segments.back()->end();
}

json EditableTrack::export_json() const {
    json out = export_base();
    json list = json::array();
    list.get_ref<json::array_t&>().reserve(segments.size());
    for (const auto& segment : segments) list.push_back(segment->export_json());
    out["segments"] = std::move(list);
    return out;
}

std::shared_ptr<ImportedTrack> EditableTrack::clone() const {
    auto copy = std::make_shared<EditableTrack>(*this);
    for (auto& segment : copy->segments) segment = segment->clone();
    return copy;
}

ImportedTextTrack::ImportedTextTrack(json json_data, int64_t track_order)
    : EditableTrack(std::move(json_data), track_order, false) {}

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

std::shared_ptr<ImportedTrack> import_track(json json_data, int64_t track_order) {
    if (!json_data.is_object()) {
        throw TypeError("a track must be an object, got " + std::string(json_data.type_name()));
    }
    TrackType type = type_of(json_data);
    if (!track_type_meta(type).allow_modify) {
        return std::make_shared<ImportedTrack>(std::move(json_data), track_order);
    }
    if (type == TrackType::text) {
        return std::make_shared<ImportedTextTrack>(std::move(json_data), track_order);
    }
    return std::make_shared<ImportedMediaTrack>(std::move(json_data), track_order);
}

}  // namespace kestrum
