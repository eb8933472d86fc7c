// Audio segments and audio effects: a cut of an audio material placed on an
// audio track, with at most one fade, at most one effect per category and
// volume keyframes.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrum/local_materials.hpp"
#include "kestrum/metadata/effect_meta.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/time_util.hpp"

namespace kestrum {

// The category of an audio effect, fixed by the catalogue table of its row.
struct AudioEffectCategory {
    std::string_view id;    // "sound_effect", "tone", "speech_to_song"
    std::string_view name;  // "场景音", "音色", "声音成曲"
    int64_t index;          // 1, 2, 3
};

// The category of the catalogue table named `table_name` (AudioSceneEffectType,
// ToneEffectType or SpeechToSongType), or nullopt for any other table.
std::optional<AudioEffectCategory> audio_effect_category(std::string_view table_name);

// One audio effect of the editor's catalogue with its parameter values
// (group "audio_effects").
class AudioEffect {
  public:
    // `effect_type` is a member of AudioSceneEffectType, ToneEffectType or
    // SpeechToSongType; a member of any other table is refused with TypeError
    // "不支持的元数据类型 {table}". `params` are values on the 0 to 100 scale,
    // absent entries keeping the default (see EffectMeta::parse_params).
    template <class E>
    explicit AudioEffect(const E& effect_type,
                         const std::optional<ParamValues>& params = std::nullopt)
        : AudioEffect(E::table_name(), effect_meta_of(effect_type), params) {}

    // The same from a table's name and a row's record (null is refused like a
    // member of another table).
    AudioEffect(std::string_view table_name, std::shared_ptr<const EffectMeta> effect_meta,
                const std::optional<ParamValues>& params);

    std::shared_ptr<const EffectMeta> effect_meta;  // the chosen catalogue row
    std::string effect_table;                       // the name of its table
    std::string name;
    std::string effect_id;  // fresh identifier of this effect in the draft
    std::string resource_id;
    std::string category_id;
    std::string category_name;
    int64_t category_index;
    std::vector<EffectParamInstance> audio_adjust_params;

    // "audio_adjust_params", "id", "name", "resource_id", "type"; for the
    // categories other than "tone" also "category_id", "category_name",
    // "is_ugc", "production_path", "speaker_id", "sub_type", "time_range".
    nlohmann::ordered_json export_json() const;

    // The row's record when the table holds EffectMeta rows, otherwise null.
    template <class E>
    static std::shared_ptr<const EffectMeta> effect_meta_of(const E& effect_type) {
        if constexpr (std::is_same_v<typename E::record_type, EffectMeta>) {
            return effect_type.record();
        } else {
            return nullptr;
        }
    }
};

struct AudioSegmentOptions {
    std::optional<Timerange> source_timerange{};  // the cut of the material
    std::optional<double> speed{};
    double volume = 1.0;
    bool change_pitch = false;
};

// A cut of an audio material on the draft's timeline.
class AudioSegment : public MediaSegment {
  public:
    // Settles the ranges and the speed:
    // - source range and speed: the target keeps its start and lasts
    //   source.duration / speed (rounded half to even);
    // - source range only: the speed is source.duration / target.duration;
    // - no source range: the speed is the given one or 1.0, and the source
    //   runs from 0 for target.duration * speed (rounded half to even).
    // Raises ValueError "截取的素材时间范围 {source} 超出了素材时长({duration})"
    // when the source ends beyond the material, and ValueError when the speed is
    // not a positive number or cannot be computed (zero-length target).
    AudioSegment(const AudioMaterial& material, Timerange target_timerange,
                 const AudioSegmentOptions& options = {});
    // Builds the AudioMaterial from an audio file first; its errors pass through.
    AudioSegment(const std::string& material_path, Timerange target_timerange,
                 const AudioSegmentOptions& options = {});
    // A copy owns copies of its fade and effects with fresh identifiers (see
    // BaseSegment); the material keeps its own.
    AudioSegment(const AudioSegment& other);
    AudioSegment& operator=(const AudioSegment& other);
    AudioSegment(AudioSegment&&) = default;
    AudioSegment& operator=(AudioSegment&&) = default;

    AudioMaterial material_instance;  // the segment's own copy
    std::shared_ptr<AudioFade> fade;  // absent at first
    std::vector<std::shared_ptr<AudioEffect>> effects;

    // Adds an effect of a catalogue member. Raises ValueError
    // "为音频效果 {name} 传入了过多的参数" when `params` has more entries than
    // the effect has parameters, TypeError for a member of another table, and
    // ValueError "当前音频片段已经有此类型 ({category_name}) 的音效了" when an
    // effect of the same category is attached already.
    template <class E>
    AudioSegment& add_effect(const E& effect_type,
                             const std::optional<ParamValues>& params = std::nullopt) {
        return add_effect(E::table_name(), AudioEffect::effect_meta_of(effect_type), params);
    }
    // The same from a table's name and a row's record.
    AudioSegment& add_effect(std::string_view table_name,
                             std::shared_ptr<const EffectMeta> effect_meta,
                             const std::optional<ParamValues>& params);

    // Adds the fade; durations are microseconds or time texts. Raises
    // ValueError "当前片段已存在淡入淡出效果" when the segment has one.
    AudioSegment& add_fade(const TimeArg& in_duration, const TimeArg& out_duration);

    // Adds a volume keyframe at `time_offset` microseconds.
    AudioSegment& add_keyframe(int64_t time_offset, double volume);

    // The media record plus "clip": null and "hdr_settings": null.
    nlohmann::ordered_json export_json() const override;

  private:
    struct Settled;
    static Settled settle(const AudioMaterial& material, Timerange target,
                          const AudioSegmentOptions& options);
    AudioSegment(Settled settled, const AudioSegmentOptions& options);
};

}  // namespace kestrum
