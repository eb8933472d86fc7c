// Video and sticker segments, and the records a video segment carries:
// masks, chroma keys, video effects, filters, transitions, background
// fillings and mix modes. Each record has its own identifier, is named by the
// segment in "extra_material_refs" and is written by the draft's material
// registry into its own group.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrum/animation.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/metadata/effect_meta.hpp"
#include "kestrum/metadata/filter_meta.hpp"
#include "kestrum/metadata/mask_meta.hpp"
#include "kestrum/metadata/mix_mode_meta.hpp"
#include "kestrum/metadata/transition_meta.hpp"
#include "kestrum/metadata/video_character_effect.hpp"
#include "kestrum/metadata/video_scene_effect.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/time_util.hpp"

namespace kestrum {

// Trims surrounding white space and checks the "#RRGGBBAA" form; returns "#"
// and the eight digits in lower case. Raises ValueError
// "颜色必须使用 '#RRGGBBAA' 格式" otherwise.
std::string _normalize_rgba_color(const std::string& color);

// A mask shape laid over the segment. Values are in the editor's units and
// stored as given; the conversions from pixels and percentages are done by
// VideoSegment::add_mask.
class Mask {
  public:
    Mask(std::shared_ptr<const MaskMeta> mask_meta, double center_x, double center_y, double width,
         double height, double aspect_ratio, double rotation, bool invert, double feather,
         double round_corner);

    std::shared_ptr<const MaskMeta> mask_meta;
    std::string global_id;
    double center_x;  // from the material's centre, in half-widths
    double center_y;  // from the material's centre, in half-heights
    double width;     // fraction of the material's width
    double height;    // fraction of the material's height
    double aspect_ratio;
    double rotation;  // degrees, clockwise
    bool invert;
    double feather;       // 0 to 1
    double round_corner;  // 0 to 1

    // Group "masks".
    nlohmann::ordered_json export_json() const;
};

// A chroma key that keys out one colour. Values are in the editor's units
// (0 to 1). Its identifier is the upper-case hyphenated UUID form.
class Chroma {
  public:
    // Raises the colour normaliser's ValueError for an ill-formed colour.
    Chroma(const std::string& color, double intensity_value, double shadow_value,
           double edge_smooth_value, double spill_value);

    std::string global_id;
    std::string color;  // "#rrggbbaa"
    double intensity_value;
    double shadow_value;
    double edge_smooth_value;
    double spill_value;

    // Group "chromas".
    nlohmann::ordered_json export_json() const;
};

// A video effect: attached to a video segment (apply_target_type 0) or placed
// by a standalone effect segment (apply_target_type 2).
class VideoEffect {
  public:
    // Parameter values are on the 0-100 scale; an absent entry keeps the
    // default, entries beyond the effect's parameters are ignored. Raises the
    // ValueError of EffectMeta::parse_params for a value outside 0 to 100, and
    // the catalogue's ValueError for a member whose identifiers are unknown.
    VideoEffect(const VideoSceneEffectType& effect_meta,
                const std::optional<ParamValues>& params = std::nullopt, int apply_target_type = 0);
    VideoEffect(const VideoCharacterEffectType& effect_meta,
                const std::optional<ParamValues>& params = std::nullopt, int apply_target_type = 0);
    // A member of any other catalogue table: TypeError "Invalid effect meta type {table}".
    template <class Other>
    requires(!std::same_as<std::remove_cvref_t<Other>, VideoSceneEffectType> &&
             !std::same_as<std::remove_cvref_t<Other>, VideoCharacterEffectType> &&
             requires { std::remove_cvref_t<Other>::table_name(); })
        VideoEffect(const Other&, const std::optional<ParamValues>& = std::nullopt, int = 0) {
        throw TypeError("Invalid effect meta type " + std::remove_cvref_t<Other>::table_name());
    }

    std::string name;
    std::string global_id;
    std::string effect_id;
    std::string resource_id;
    std::string effect_type;  // "video_effect" or "face_effect"
    int apply_target_type;
    std::vector<EffectParamInstance> adjust_params;

    // Group "video_effects".
    nlohmann::ordered_json export_json() const;

  private:
    VideoEffect(const EffectMeta& row, std::string effect_type,
                const std::optional<ParamValues>& params, int apply_target_type);
};

// A colour filter. Its strength is written as "value"; the row's parameters
// are not written.
class Filter {
  public:
    // `intensity` is on the 0-1 scale already.
    Filter(std::shared_ptr<const EffectMeta> meta, double intensity, int apply_target_type = 0);

    std::string global_id;
    std::shared_ptr<const EffectMeta> effect_meta;
    double intensity;
    int apply_target_type;

    // Group "effects".
    nlohmann::ordered_json export_json() const;
};

// The transition from a segment into the next one.
class Transition {
  public:
    // `duration` in microseconds; only an absent duration takes the row's
    // default (a given 0 stays 0).
    explicit Transition(const TransitionType& effect_meta,
                        std::optional<int64_t> duration = std::nullopt);

    std::string name;
    std::string global_id;
    std::string effect_id;
    std::string resource_id;
    int64_t duration;
    bool is_overlap;

    // Group "transitions".
    nlohmann::ordered_json export_json() const;
};

// A blurred ("canvas_blur") or coloured ("canvas_color") canvas behind the
// segment. Both blur and colour are kept and written whatever the fill type.
class BackgroundFilling {
  public:
    // Raises the colour normaliser's ValueError for an ill-formed colour.
    BackgroundFilling(std::string fill_type, double blur, const std::string& color);

    std::string global_id;
    std::string fill_type;
    double blur;        // 0 to 1
    std::string color;  // "#rrggbbaa"

    // Group "canvases".
    nlohmann::ordered_json export_json() const;
};

// A blend mode of the segment with what lies below it.
class MixMode {
  public:
    explicit MixMode(std::shared_ptr<const EffectMeta> meta, int apply_target_type = 0);

    std::string global_id;
    std::shared_ptr<const EffectMeta> effect_meta;
    int apply_target_type;

    // Group "effects", after every filter.
    nlohmann::ordered_json export_json() const;
};

// Options of a video segment; all may be left out.
struct VideoSegmentOptions {
    // The cut of the material to play. With `speed` given too, the target
    // duration becomes source duration / speed; without, the speed becomes
    // source duration / target duration.
    std::optional<Timerange> source_timerange = std::nullopt;
    // Playback speed; 1.0 when neither it nor a source range is given.
    std::optional<double> speed = std::nullopt;
    double volume = 1.0;
    bool change_pitch = false;
    std::optional<ClipSettings> clip_settings = std::nullopt;
};

// Placement options of a mask, in the caller's units: centre in pixels of the
// material from its centre; size as a fraction of the material's height;
// rotation in degrees; feather and round corner from 0 to 100; rect_width as a
// fraction of the material's width. rect_width and round_corner are for the
// rectangle only.
struct MaskOptions {
    double center_x = 0.0;
    double center_y = 0.0;
    double size = 0.5;
    double rotation = 0.0;
    double feather = 0.0;
    bool invert = false;
    std::optional<double> rect_width = std::nullopt;
    std::optional<double> round_corner = std::nullopt;
};

// Values of a chroma key, from 0 to 100.
struct ChromaOptions {
    double intensity = 20.0;
    double shadow = 0.0;
    double edge_smooth = 0.0;  // members-only in the editor
    double spill = 0.0;        // members-only in the editor
};

// A stretch of a local video or picture material on a video track, with the
// records attached to it. Every attaching operation returns the segment and,
// when it fails, leaves the segment exactly as it was.
class VideoSegment : public VisualSegment {
  public:
    // Raises ValueError "截取的素材时间范围 {range} 超出了素材时长({duration})" when
    // the source range ends beyond the material, and ValueError for a speed or
    // durations from which no range can be settled (zero, negative, not finite).
    VideoSegment(const VideoMaterial& material, const Timerange& target_timerange,
                 const VideoSegmentOptions& options = {});
    // Builds a new material from the file at `path` first.
    VideoSegment(const std::string& path, const Timerange& target_timerange,
                 const VideoSegmentOptions& options = {});
    VideoSegment(const char* path, const Timerange& target_timerange,
                 const VideoSegmentOptions& options = {})
        : VideoSegment(std::string(path), target_timerange, options) {}
    // A copy owns copies of every attached record, each with a fresh
    // identifier (see BaseSegment); the material keeps its own.
    VideoSegment(const VideoSegment& other);
    VideoSegment& operator=(const VideoSegment& other);
    VideoSegment(VideoSegment&&) = default;
    VideoSegment& operator=(VideoSegment&&) = default;

    VideoMaterial material_instance;            // the segment's own copy
    std::pair<int64_t, int64_t> material_size;  // width, height in pixels
    std::shared_ptr<AudioFade> fade;
    std::vector<std::shared_ptr<VideoEffect>> effects;
    std::vector<std::shared_ptr<Filter>> filters;
    std::vector<std::shared_ptr<MixMode>> mix_modes;
    std::shared_ptr<Mask> mask;
    std::shared_ptr<Transition> transition;
    std::shared_ptr<BackgroundFilling> background_filling;
    std::shared_ptr<Chroma> chroma;

    // An intro (start 0) or outro (ending with the segment) lasts `duration`,
    // or the row's duration when it is absent or 0; a group animation lasts
    // `duration`, or the whole segment when it is absent or 0. The set's rules
    // apply (one of each kind; a group animation stands alone).
    VideoSegment& add_animation(const IntroType& animation_type,
                                const std::optional<TimeArg>& duration = std::nullopt);
    VideoSegment& add_animation(const OutroType& animation_type,
                                const std::optional<TimeArg>& duration = std::nullopt);
    VideoSegment& add_animation(const GroupAnimationType& animation_type,
                                const std::optional<TimeArg>& duration = std::nullopt);
    // A member of any other catalogue table: TypeError "Invalid animation type {table}".
    template <class Other>
    requires(requires {
        std::remove_cvref_t<Other>::table_name();
    }) VideoSegment& add_animation(const Other&, const std::optional<TimeArg>& = std::nullopt) {
        throw TypeError("Invalid animation type " + std::remove_cvref_t<Other>::table_name());
    }

    // Values on the 0-100 scale, in the order of the row's parameters; more
    // values than parameters is a ValueError.
    VideoSegment& add_effect(const VideoSceneEffectType& effect_type,
                             const std::optional<ParamValues>& params = std::nullopt);
    VideoSegment& add_effect(const VideoCharacterEffectType& effect_type,
                             const std::optional<ParamValues>& params = std::nullopt);
    template <class Other>
    requires(requires {
        std::remove_cvref_t<Other>::table_name();
    }) VideoSegment& add_effect(const Other& effect_type,
                                const std::optional<ParamValues>& params = std::nullopt) {
        VideoEffect effect(effect_type, params);  // raises the TypeError
        (void)effect;
        return *this;
    }

    // VisualSegment::add_keyframe, returning this segment so that calls chain.
    VideoSegment& add_keyframe(KeyframeProperty property, const TimeArg& time_offset,
                               double value) {
        VisualSegment::add_keyframe(property, time_offset, value);
        return *this;
    }

    // Fade-in and fade-out of the segment's sound; at most one.
    VideoSegment& add_fade(const TimeArg& in_duration, const TimeArg& out_duration);
    // `intensity` on the 0-100 scale, not limited.
    VideoSegment& add_filter(const FilterType& filter_type, double intensity = 100.0);
    // Adds one more mix mode at each call.
    VideoSegment& set_mix_mode(const MixModeType& mode);
    // At most one mask.
    VideoSegment& add_mask(const MaskType& mask_type, const MaskOptions& options = {});
    // At most one transition; an absent duration takes the row's default.
    VideoSegment& add_transition(const TransitionType& transition_type,
                                 const std::optional<TimeArg>& duration = std::nullopt);
    // `fill_type` "blur" or "color"; `blur` from 0 to 1; colour "#RRGGBBAA".
    VideoSegment& add_background_filling(const std::string& fill_type, double blur = 0.0625,
                                         const std::string& color = "#00000000");
    // Key colour "#RRGGBBAA"; values checked before the colour.
    VideoSegment& add_chroma(const std::string& color, const ChromaOptions& options = {});

    // The visual segment's record with "hdr_settings" at its end.
    nlohmann::ordered_json export_json() const override;

  private:
    struct SettledRanges;
    static SettledRanges settle_ranges(const VideoMaterial& material,
                                       const Timerange& target_timerange,
                                       const VideoSegmentOptions& options);
    VideoSegment(const VideoMaterial& material, const SettledRanges& ranges,
                 const VideoSegmentOptions& options);

    VideoSegment& attach_animation(const VideoAnimation& animation);
    template <class Member>
    VideoSegment& add_effect_of(const Member& effect_type,
                                const std::optional<ParamValues>& params);
    template <class T>
    void attach(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> record,
                const std::string& id);
    template <class T>
    void attach_single(std::shared_ptr<T>& slot, std::shared_ptr<T> record, const std::string& id);
};

// One of the editor's stickers, known by its resource identifier, on a
// sticker track.
class StickerSegment : public VisualSegment {
  public:
    StickerSegment(std::string resource_id, const Timerange& target_timerange,
                   const std::optional<ClipSettings>& clip_settings = std::nullopt);
    // A copy names a sticker material of its own (fresh material_id).
    StickerSegment(const StickerSegment& other);
    StickerSegment& operator=(const StickerSegment& other);
    StickerSegment(StickerSegment&&) = default;
    StickerSegment& operator=(StickerSegment&&) = default;

    // VisualSegment::add_keyframe, returning this segment so that calls chain.
    StickerSegment& add_keyframe(KeyframeProperty property, const TimeArg& time_offset,
                                 double value) {
        VisualSegment::add_keyframe(property, time_offset, value);
        return *this;
    }

    std::string resource_id;

    // The sticker material: "id", "resource_id", "sticker_id", "source_platform", "type".
    nlohmann::ordered_json export_material() const;
};

}  // namespace kestrum
