// The material registry of a draft document: every record that the toolkit's
// own segments refer to, by group, written as the "materials" object of the
// draft content file (45 groups in the editor's order).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kestrum/util.hpp"

namespace kestrum {

class AudioMaterial;      // kestrum/local_materials.hpp
class VideoMaterial;      // kestrum/local_materials.hpp
class AudioEffect;        // kestrum/audio_segment.hpp
class AudioFade;          // kestrum/segment.hpp
class Speed;              // kestrum/segment.hpp
class SegmentAnimations;  // kestrum/animation.hpp
class VideoEffect;        // kestrum/video_segment.hpp
class Chroma;             // kestrum/video_segment.hpp
class Transition;         // kestrum/video_segment.hpp
class Filter;             // kestrum/video_segment.hpp
class MixMode;            // kestrum/video_segment.hpp
class BackgroundFilling;  // kestrum/video_segment.hpp

// A registered record the registry only writes (text bubbles and flower-text
// effects in the filter list): the object, kept alive and exported when the
// file is written.
class ExportedRecord {
  public:
    template <class T>
    static ExportedRecord of(std::shared_ptr<T> object) {
        ExportedRecord r;
        r.export_ = [](const void* p) { return static_cast<const T*>(p)->export_json(); };
        r.object_ = std::move(object);
        return r;
    }
    nlohmann::ordered_json export_json() const { return export_(object_.get()); }
    const void* get() const { return object_.get(); }

  private:
    std::shared_ptr<const void> object_;
    nlohmann::ordered_json (*export_)(const void*) = nullptr;
};

// An entry of the filter list: a filter, or a text bubble / flower-text effect.
using FilterEntry = std::variant<std::shared_ptr<Filter>, ExportedRecord>;

class ScriptMaterial {
  public:
    ScriptMaterial() = default;

    // In registration order. Objects are exported when the file is written,
    // so later changes to them show; the JSON groups are snapshots.
    std::vector<std::shared_ptr<const AudioMaterial>> audios;
    std::vector<std::shared_ptr<const VideoMaterial>> videos;
    std::vector<nlohmann::ordered_json> stickers;
    std::vector<nlohmann::ordered_json> texts;
    std::vector<std::shared_ptr<AudioEffect>> audio_effects;
    std::vector<std::shared_ptr<AudioFade>> audio_fades;
    std::vector<std::shared_ptr<SegmentAnimations>> animations;
    std::vector<std::shared_ptr<VideoEffect>> video_effects;
    std::vector<std::shared_ptr<Chroma>> chromas;
    std::vector<std::shared_ptr<Speed>> speeds;
    std::vector<nlohmann::ordered_json> masks;
    std::vector<std::shared_ptr<Transition>> transitions;
    std::vector<FilterEntry> filters;
    std::vector<std::shared_ptr<MixMode>> mix_modes;
    std::vector<std::shared_ptr<BackgroundFilling>> canvases;

    // Membership: whether the list of the object's kind holds an object with
    // the same identity (material_id, effect_id, fade_id, animation_id or
    // global_id).
    bool contains(const AudioMaterial& material) const;
    bool contains(const VideoMaterial& material) const;
    bool contains(const AudioEffect& effect) const;
    bool contains(const AudioFade& fade) const;
    bool contains(const SegmentAnimations& animations) const;
    bool contains(const VideoEffect& effect) const;
    bool contains(const Chroma& chroma) const;
    bool contains(const Transition& transition) const;
    bool contains(const Filter& filter) const;
    bool contains(const MixMode& mix_mode) const;
    // Any other class: TypeError "Invalid argument type '{class}'".
    template <class T>
    bool contains(const T& object) const {
        throw_invalid_argument(class_name_of(object));
    }

    // The "materials" object: 45 groups in the editor's order.
    nlohmann::ordered_json export_json() const;

    // The group names in the order they are written.
    static const std::vector<std::string>& group_names();

    // Identity indexes of the tested groups, so that a membership test costs
    // O(1) on average instead of a scan. Each index takes in the entries
    // appended to its list since the last test, with their identity as it is
    // then (identities are not expected to change once registered); a list
    // that got shorter is indexed anew.
    struct IdentityIndex {
        std::unordered_set<std::string> ids;
        size_t indexed = 0;
    };

  private:
    [[noreturn]] static void throw_invalid_argument(const std::string& class_name);

    mutable IdentityIndex audios_index_, videos_index_, audio_effects_index_, audio_fades_index_,
        animations_index_, video_effects_index_, chromas_index_, transitions_index_, filters_index_,
        mix_modes_index_;
};

}  // namespace kestrum
