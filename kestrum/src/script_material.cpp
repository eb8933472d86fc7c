// The material registry.
#include "kestrum/script_material.hpp"

#include <algorithm>

#include "kestrum/animation.hpp"
#include "kestrum/audio_segment.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/video_segment.hpp"

namespace kestrum {

namespace {

using json = nlohmann::ordered_json;

template <class List, class Id>
bool holds(const List& list, Id id_of, const std::string& id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& item) { return id_of(*item) == id; });
}

template <class List>
json export_list(const List& list) {
    json out = json::array();
    out.get_ref<json::array_t&>().reserve(list.size());
    for (const auto& item : list) out.push_back(item->export_json());
    return out;
}

json export_snapshots(const std::vector<json>& list) {
    json out = json::array();
    out.get_ref<json::array_t&>().reserve(list.size());
    for (const auto& item : list) out.push_back(item);
    return out;
}

}  // namespace

void ScriptMaterial::throw_invalid_argument(const std::string& class_name) {
    throw TypeError("Invalid argument type '" + class_name + "'");
}

bool ScriptMaterial::contains(const AudioMaterial& m) const {
    return holds(
        audios, [](const AudioMaterial& x) -> const std::string& { return x.material_id; },
        m.material_id);
}
bool ScriptMaterial::contains(const VideoMaterial& m) const {
    return holds(
        videos, [](const VideoMaterial& x) -> const std::string& { return x.material_id; },
        m.material_id);
}
bool ScriptMaterial::contains(const AudioEffect& e) const {
    return holds(
        audio_effects, [](const AudioEffect& x) -> const std::string& { return x.effect_id; },
        e.effect_id);
}
bool ScriptMaterial::contains(const AudioFade& f) const {
    return holds(
        audio_fades, [](const AudioFade& x) -> const std::string& { return x.fade_id; }, f.fade_id);
}
bool ScriptMaterial::contains(const SegmentAnimations& a) const {
    return holds(
        animations, [](const SegmentAnimations& x) -> const std::string& { return x.animation_id; },
        a.animation_id);
}
bool ScriptMaterial::contains(const VideoEffect& e) const {
    return holds(
        video_effects, [](const VideoEffect& x) -> const std::string& { return x.global_id; },
        e.global_id);
}
bool ScriptMaterial::contains(const Chroma& c) const {
    return holds(
        chromas, [](const Chroma& x) -> const std::string& { return x.global_id; }, c.global_id);
}
bool ScriptMaterial::contains(const Transition& t) const {
    return holds(
        transitions, [](const Transition& x) -> const std::string& { return x.global_id; },
        t.global_id);
}
bool ScriptMaterial::contains(const Filter& f) const {
    return std::any_of(filters.begin(), filters.end(), [&](const FilterEntry& entry) {
        auto* filter = std::get_if<std::shared_ptr<Filter>>(&entry);
        return filter && (*filter)->global_id == f.global_id;
    });
}
bool ScriptMaterial::contains(const MixMode& m) const {
    return holds(
        mix_modes, [](const MixMode& x) -> const std::string& { return x.global_id; }, m.global_id);
}

const std::vector<std::string>& ScriptMaterial::group_names() {
    static const std::vector<std::string> names{"ai_translates",
                                                "audio_balances",
                                                "audio_effects",
                                                "audio_fades",
                                                "audio_track_indexes",
                                                "audios",
                                                "beats",
                                                "canvases",
                                                "chromas",
                                                "color_curves",
                                                "digital_humans",
                                                "drafts",
                                                "effects",
                                                "flowers",
                                                "green_screens",
                                                "handwrites",
                                                "hsl",
                                                "images",
                                                "log_color_wheels",
                                                "loudnesses",
                                                "manual_deformations",
                                                "masks",
                                                "material_animations",
                                                "material_colors",
                                                "multi_language_refs",
                                                "placeholders",
                                                "plugin_effects",
                                                "primary_color_wheels",
                                                "realtime_denoises",
                                                "shapes",
                                                "smart_crops",
                                                "smart_relights",
                                                "sound_channel_mappings",
                                                "speeds",
                                                "stickers",
                                                "tail_leaders",
                                                "text_templates",
                                                "texts",
                                                "time_marks",
                                                "transitions",
                                                "video_effects",
                                                "video_trackings",
                                                "videos",
                                                "vocal_beautifys",
                                                "vocal_separations"};
    return names;
}

namespace {

json export_filter_entry(const FilterEntry& entry) {
    if (auto* filter = std::get_if<std::shared_ptr<Filter>>(&entry))
        return (*filter)->export_json();
    return std::get<ExportedRecord>(entry).export_json();
}

}  // namespace

json ScriptMaterial::export_json() const {
    json out = json::object();
    for (const std::string& name : group_names()) {
        if (name == "audio_effects") {
            out[name] = export_list(audio_effects);
        } else if (name == "audio_fades") {
            out[name] = export_list(audio_fades);
        } else if (name == "audios") {
            out[name] = export_list(audios);
        } else if (name == "canvases") {
            out[name] = export_list(canvases);
        } else if (name == "chromas") {
            out[name] = export_list(chromas);
        } else if (name == "effects") {
            json list = json::array();
            for (const FilterEntry& entry : filters) list.push_back(export_filter_entry(entry));
            for (const auto& mode : mix_modes) list.push_back(mode->export_json());
            out[name] = std::move(list);
        } else if (name == "masks") {
            out[name] = export_snapshots(masks);
        } else if (name == "material_animations") {
            out[name] = export_list(animations);
        } else if (name == "speeds") {
            out[name] = export_list(speeds);
        } else if (name == "stickers") {
            out[name] = export_snapshots(stickers);
        } else if (name == "texts") {
            out[name] = export_snapshots(texts);
        } else if (name == "transitions") {
            out[name] = export_list(transitions);
        } else if (name == "video_effects") {
            out[name] = export_list(video_effects);
        } else if (name == "videos") {
            out[name] = export_list(videos);
        } else {
            out[name] = json::array();
        }
    }
    return out;
}

}  // namespace kestrum
