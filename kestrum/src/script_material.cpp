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

// Answers membership questions about the registered materials and exports the registry as one JSON
// object. The contains overloads look an object up by its id in the list for its type. The export
// walks the fixed names from group_names, fills those that have a list behind them and gives the
// others an empty array. Lists of objects are serialised at export time, while lists that already
// hold JSON are copied as they are.
template <class List>
json export_list(const List& list) {
    // Created explicitly as an array, so an empty list exports as [] and not as null; get_ref on
    // the next line would also throw on a value that is not an array.
    json out = json::array();
    out.get_ref<json::array_t&>().reserve(list.size());
    for (const auto& item : list) out.push_back(item->export_json());
    return out;
}

// Serves lists whose elements are JSON values already, with no export_json of their own to call;
// copying leaves the registry unchanged, so it can be exported again.
json export_snapshots(const std::vector<json>& list) {
    json out = json::array();
    out.get_ref<json::array_t&>().reserve(list.size());
    for (const auto& item : list) out.push_back(item);
    return out;
}

}  // namespace

// Control never returns from here to the caller, as each call ends in the throw.
void ScriptMaterial::throw_invalid_argument(const std::string& class_name) {
    throw TypeError("Invalid argument type '" + class_name + "'");
}

// The accessor hands back the address of the id inside the stored object, so no string is copied.
// It is a pointer and not a reference because the filter list needs a way to say that an entry has
// no id.
bool ScriptMaterial::contains(const AudioMaterial& m) const {
    return audios.holds(m.material_id, [](const auto& x) { return &x->material_id; });
}
bool ScriptMaterial::contains(const VideoMaterial& m) const {
    return videos.holds(m.material_id, [](const auto& x) { return &x->material_id; });
}
// The id member differs by type: audio effects are matched by effect_id, whereas video effects
// further down use global_id.
bool ScriptMaterial::contains(const AudioEffect& e) const {
    return audio_effects.holds(e.effect_id, [](const auto& x) { return &x->effect_id; });
}
bool ScriptMaterial::contains(const AudioFade& f) const {
    return audio_fades.holds(f.fade_id, [](const auto& x) { return &x->fade_id; });
}
bool ScriptMaterial::contains(const SegmentAnimations& a) const {
    return animations.holds(a.animation_id, [](const auto& x) { return &x->animation_id; });
}
bool ScriptMaterial::contains(const VideoEffect& e) const {
    return video_effects.holds(e.global_id, [](const auto& x) { return &x->global_id; });
}
bool ScriptMaterial::contains(const Chroma& c) const {
    return chromas.holds(c.global_id, [](const auto& x) { return &x->global_id; });
}
bool ScriptMaterial::contains(const Transition& t) const {
    return transitions.holds(t.global_id, [](const auto& x) { return &x->global_id; });
}
bool ScriptMaterial::contains(const Filter& f) const {
    // Only filters have an identity here; bubbles and flower-text effects in
    // the same list are never members.
    return filters.holds(f.global_id, [](const FilterEntry& entry) -> const std::string* {
            auto* filter = std::get_if<std::shared_ptr<Filter>>(&entry);
            // The double dereference goes through the variant's pointer and then the shared_ptr;
            // nullptr marks an entry that is not a Filter.
            return filter ? &(*filter)->global_id : nullptr;
        });
}
bool ScriptMaterial::contains(const MixMode& m) const {
    return mix_modes.holds(m.global_id, [](const auto& x) { return &x->global_id; });
}

// Built on the first call and then shared, so the returned reference stays usable between calls.
// The sequence here is also the key order of the export, because ordered_json keeps insertion
// order. A new group needs both a name here and a branch in export_json: without the branch it
// exports as an empty array, and without the name the branch is never reached.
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
    // Any entry that is not a Filter is taken to be an ExportedRecord; std::get throws if the
    // variant holds something else, so a further alternative would need its own branch above.
    return std::get<ExportedRecord>(entry).export_json();
}

}  // namespace

// The branches compare against names from group_names, so a spelling that differs between the two
// sends that group to the final else and its materials are left out of the output.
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
            // Two lists share this one key, with the filters list first and the mix modes after
            // it: two filter entries and one mix mode give three elements, the mix mode last.
            // Assigning export_list twice would overwrite the first result, hence the joint array.
            json list = json::array();
            for (const FilterEntry& entry : filters) list.push_back(export_filter_entry(entry));
            for (const auto& mode : mix_modes) list.push_back(mode->export_json());
            // Moved to avoid a deep copy of the array; list is not read afterwards.
            out[name] = std::move(list);
        } else if (name == "masks") {
            // Masks, like stickers and texts below, are stored as JSON, so they take the snapshot
            // path and not export_list.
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
            // Names with no list in the registry, such as "beats", still appear in the output, so
            // its set of keys is the same whatever has been registered.
            out[name] = json::array();
        }
    }
    return out;
}

}  // namespace kestrum
