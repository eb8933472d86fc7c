// Audio segments: settling ranges and speed, fades, effects and volume keyframes.
#include "kestrum/audio_segment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

using nlohmann::ordered_json;

// Maps a catalogue table name to the category written with an effect. Another name gives nullopt,
// which the AudioEffect constructor turns into a TypeError.
std::optional<AudioEffectCategory> audio_effect_category(std::string_view table_name) {
    if (table_name == "AudioSceneEffectType")
        return AudioEffectCategory{"sound_effect", "场景音", 1};
    if (table_name == "ToneEffectType") return AudioEffectCategory{"tone", "音色", 2};
    if (table_name == "SpeechToSongType") {
        return AudioEffectCategory{"speech_to_song", "声音成曲", 3};
    }
    return std::nullopt;
}

AudioEffect::AudioEffect(std::string_view table_name, std::shared_ptr<const EffectMeta> meta,
                         const std::optional<ParamValues>& params) {
    auto category = audio_effect_category(table_name);
    // An unknown table and a null row are refused together, before meta is dereferenced on the
    // next step.
    if (!category || !meta) throw TypeError("不支持的元数据类型 " + std::string(table_name));
    // Must run before the move below, which leaves meta null; from there on the row is read
    // through effect_meta.
    audio_adjust_params = meta->parse_params(params);  // refuses values outside 0 to 100
    effect_meta = std::move(meta);
    effect_table = std::string(table_name);
    name = effect_meta->name;
    effect_id = new_uuid_hex();
    resource_id = effect_meta->resource_id;
    category_id = std::string(category->id);
    category_name = std::string(category->name);
    category_index = category->index;
}

ordered_json AudioEffect::export_json() const {
    ordered_json params = ordered_json::array();
    for (const auto& p : audio_adjust_params) params.push_back(p.export_json());
    ordered_json record{
        {"audio_adjust_params", std::move(params)},
        {"id", effect_id},
        {"name", name},
        {"resource_id", resource_id},
        {"type", "audio_effect"},
    };
    // A "tone" record stops at the five keys above. The other categories also carry their
    // category, with the index from audio_effect_category as sub_type, and a zero time range.
    if (category_id != "tone") {
        record["category_id"] = category_id;
        record["category_name"] = category_name;
        record["is_ugc"] = false;
        record["production_path"] = "";
        record["speaker_id"] = "";
        record["sub_type"] = category_index;
        record["time_range"] = ordered_json{{"duration", 0}, {"start", 0}};
    }
    return record;
}

// ---------------------------------------------------------------------------

struct AudioSegment::Settled {
    // Holds the finished result of settle, so that the ranges and speed are worked out and checked
    // before the MediaSegment base is built from them.
    AudioMaterial material;
    Timerange source;
    Timerange target;
    double speed;
};

namespace {

void check_speed(double speed) {
    // Written as a negated test so that zero, negative numbers, infinities and NaN all end in the
    // ValueError.
    if (!(std::isfinite(speed) && speed > 0)) {
        throw ValueError(fmt::format("音频片段的播放速度必须是正数, 而不是 {}", speed));
    }
}

}  // namespace

AudioSegment::AudioSegment(const AudioMaterial& material, Timerange target_timerange,
                           const AudioSegmentOptions& options)
    : AudioSegment(settle(material, target_timerange, options), options) {}

AudioSegment::AudioSegment(const std::string& material_path, Timerange target_timerange,
                           const AudioSegmentOptions& options)
    : AudioSegment(AudioMaterial(material_path), target_timerange, options) {}

// The base is initialised before the members, so material_id is read from settled.material before
// that material is moved into material_instance.
AudioSegment::AudioSegment(Settled settled, const AudioSegmentOptions& options)
    : MediaSegment(settled.material.material_id, settled.source, settled.target, settled.speed,
                   options.volume, options.change_pitch),
      material_instance(std::move(settled.material)) {}

// Fills in whichever of source range, target length and speed the caller left out, so that source
// length is about target length times speed. An explicit source with a speed overrides the
// target's length; a source alone yields the speed; otherwise the source is derived from the
// target.
AudioSegment::Settled AudioSegment::settle(const AudioMaterial& material, Timerange target,
                                           const AudioSegmentOptions& options) {
    Timerange source;
    double speed = 1.0;
    if (options.source_timerange && options.speed) {
        source = *options.source_timerange;
        speed = *options.speed;
        check_speed(speed);
        // Keeps the target's start but replaces its length: a source of 3000000 at speed 2.0 gives
        // a target length of 1500000, whatever length was passed in.
        target =
            Timerange(target.start, round_half_even(static_cast<double>(source.duration) / speed));
    } else if (options.source_timerange) {
        source = *options.source_timerange;
        // The target length is the divisor below; in floating point a zero would give infinity or
        // NaN instead of an error.
        if (target.duration == 0) {
            throw ValueError("目标时间范围 " + target.str() +
                             " 的长度为 0, 无法由截取的素材时间范围 " + source.str() +
                             " 算出播放速度");
        }
        // A source of 6000000 over a target of 4000000 gives speed 1.5.
        speed = static_cast<double>(source.duration) / static_cast<double>(target.duration);
        // Catches an empty source range, whose speed comes out as 0, and lengths of opposite sign.
        if (!(speed > 0)) {
            throw ValueError(
                fmt::format("截取的素材时间范围 {} 与目标时间范围 {} 算出的播放速度 {} 不是正数",
                            source.str(), target.str(), speed));
        }
    } else {
        // With no source range the cut starts at the beginning of the material: a target of
        // 2000000 at speed 1.5 takes the source from 0 to 3000000. A missing speed counts as 1.0.
        speed = options.speed.value_or(1.0);
        check_speed(speed);
        source = Timerange(0, round_half_even(static_cast<double>(target.duration) * speed));
    }
    // Applies to all three cases, including a derived source. A range ending exactly at the
    // material's duration is accepted.
    if (source.end() > material.duration) {
        throw ValueError("截取的素材时间范围 " + source.str() + " 超出了素材时长(" +
                         std::to_string(material.duration) + ")");
    }
    return Settled{material, source, target, speed};
}

AudioSegment& AudioSegment::add_effect(std::string_view table_name,
                                       std::shared_ptr<const EffectMeta> effect_meta,
                                       const std::optional<ParamValues>& params) {
    // The count is checked only when there is a row to compare with; a null row goes on to the
    // AudioEffect constructor, which raises the TypeError.
    if (effect_meta && params && params->size() > effect_meta->params.size()) {
        throw ValueError("为音频效果 " + effect_meta->name + " 传入了过多的参数");
    }
    auto effect = std::make_shared<AudioEffect>(table_name, std::move(effect_meta), params);
    // The effect is built first because its constructor finds the category. One effect per
    // category is allowed: a tone and a speech_to_song can sit together, two tones cannot.
    bool taken = std::any_of(effects.begin(), effects.end(),
                             [&](const auto& e) { return e->category_id == effect->category_id; });
    if (taken) {
        throw ValueError("当前音频片段已经有此类型 (" + effect->category_name + ") 的音效了");
    }
    // The id is recorded before the pointer is moved into effects, since effect is null after
    // that. Both appends come after the checks, so a refused effect leaves no stray reference.
    extra_material_refs.push_back(effect->effect_id);
    effects.push_back(std::move(effect));
    return *this;
}

AudioSegment& AudioSegment::add_fade(const TimeArg& in_duration, const TimeArg& out_duration) {
    if (fade) throw ValueError("当前片段已存在淡入淡出效果");
    // Both lengths are converted before fade is set, so an exception from either conversion leaves
    // the segment without a fade.
    int64_t in = tim(in_duration);
    int64_t out = tim(out_duration);
    fade = std::make_shared<AudioFade>(in, out);
    extra_material_refs.push_back(fade->fade_id);
    return *this;
}

// The fade and effects are held through shared pointers, so a memberwise copy would tie both
// segments to the same objects. Each one goes through fresh_copy instead, together with its id
// member and this copy's own reference list. A member added to the class must be copied here by
// hand.
AudioSegment::AudioSegment(const AudioSegment& other)
    : MediaSegment(other), material_instance(other.material_instance) {
    fade = fresh_copy(other.fade, &AudioFade::fade_id, &extra_material_refs);
    for (const auto& effect : other.effects)
        effects.push_back(fresh_copy(effect, &AudioEffect::effect_id, &extra_material_refs));
}

AudioSegment& AudioSegment::operator=(const AudioSegment& other) {
    // Builds a full copy first and then assigns from that temporary, so a throwing copy leaves
    // this segment untouched. The line relies on a move assignment existing; without one it would
    // call itself endlessly.
    if (this != &other) *this = AudioSegment(other);
    return *this;
}

AudioSegment& AudioSegment::add_keyframe(int64_t time_offset, double value) {
    add_common_keyframe(KeyframeProperty::volume, time_offset, value);
    return *this;
}

ordered_json AudioSegment::export_json() const {
    ordered_json record = MediaSegment::export_json();
    // These two keys are set after the base has written its record, so null replaces any value the
    // base gave them.
    record["clip"] = nullptr;
    record["hdr_settings"] = nullptr;
    return record;
}

}  // namespace kestrum
