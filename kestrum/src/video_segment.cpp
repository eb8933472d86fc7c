// Video segment attachments and the video and sticker segments.
#include "kestrum/video_segment.hpp"

#include <fmt/format.h>

#include <cmath>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

using json = nlohmann::ordered_json;

namespace {

// A fixed set of six ASCII characters, so the result doesn't depend on the locale, and a byte with
// the high bit set simply compares unequal.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Gives 0 to 15 for a digit of either case, for example 'c' - 'a' + 10 = 12, and -1 for anything
// else. Callers test for a negative result, because 0 is a valid digit value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Trims blanks at both ends, checks the shape, then lowercases, so " #FF00AA80\n" becomes
// "#ff00aa80". Empty or all-blank input fails the length test and throws like any other bad text.
// The Chroma and BackgroundFilling constructors store only what this returns.
std::string _normalize_rgba_color(const std::string& color) {
    size_t first = 0;
    size_t last = color.size();
    while (first < last && is_blank(color[first])) ++first;
    while (last > first && is_blank(color[last - 1])) --last;
    // The view points into the caller's string, so nothing is copied until the text has passed the
    // checks.
    std::string_view text(color.data() + first, last - first);
    // Byte-wise checks: any non-ASCII character makes a byte that is not a
    // hexadecimal digit, so such a text is refused as a whole.
    bool ok = text.size() == 9 && text[0] == '#';
    // Starting from the earlier `ok` keeps the loop from running on text of the wrong length, and
    // it also ends the loop at the first byte that is not a digit.
    for (size_t i = 1; ok && i < text.size(); ++i) ok = hex_value(text[i]) >= 0;
    if (!ok) throw ValueError("颜色必须使用 '#RRGGBBAA' 格式");
    std::string out(text);
    for (size_t i = 1; i < out.size(); ++i) {
        // Only A to F can appear as capitals here, since the check above has already refused other
        // letters.
        if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    return out;
}

// ------------------------------------------------------------------ Mask

Mask::Mask(std::shared_ptr<const MaskMeta> mask_meta_, double cx, double cy, double w, double h,
           double ratio, double rot, bool inv, double feather_, double round_corner_)
    : mask_meta(std::move(mask_meta_)),
      global_id(new_uuid_hex()),
      center_x(cx),
      center_y(cy),
      width(w),
      height(h),
      aspect_ratio(ratio),
      rotation(rot),
      invert(inv),
      feather(feather_),
      round_corner(round_corner_) {
    // export_json() follows this pointer without testing it, so a mask must not exist without its
    // record. The test reads the member because the parameter has already been moved from.
    if (!mask_meta) throw ValueError("蒙版缺少其目录记录");
}

// Geometry goes into the nested config, while name and resource identifiers are read from the
// catalogue record at export time. The JSON type keeps insertion order, so the order of these
// assignments is the order of keys in the output.
json Mask::export_json() const {
    json config;
    config["aspectRatio"] = aspect_ratio;
    config["centerX"] = center_x;
    config["centerY"] = center_y;
    config["feather"] = feather;
    config["height"] = height;
    config["invert"] = invert;
    config["rotation"] = rotation;
    config["roundCorner"] = round_corner;
    config["width"] = width;
    json j;
    j["config"] = std::move(config);
    j["id"] = global_id;
    j["name"] = mask_meta->name;
    j["platform"] = "all";
    j["position_info"] = "";
    j["resource_type"] = mask_meta->resource_type;
    j["resource_id"] = mask_meta->resource_id;
    j["type"] = "mask";
    return j;
}

// ---------------------------------------------------------------- Chroma

Chroma::Chroma(const std::string& color_, double intensity, double shadow, double edge_smooth,
               double spill)
    : color(_normalize_rgba_color(color_)),
      intensity_value(intensity),
      shadow_value(shadow),
      edge_smooth_value(edge_smooth),
      spill_value(spill) {
    // Chroma identifiers use the uppercase hyphenated form, unlike the plain hexadecimal ones of
    // the other records here. The VideoSegment copy constructor passes the same generator for its
    // chroma, so the two places must change together.
    global_id = new_uuid_upper_hyphenated();
}

// The four strengths are written as stored, with no scaling here; add_chroma() has already turned
// percentages into fractions.
json Chroma::export_json() const {
    json j;
    j["color"] = color;
    j["edge_smooth_value"] = edge_smooth_value;
    j["id"] = global_id;
    j["intensity_value"] = intensity_value;
    j["shadow_value"] = shadow_value;
    j["should_transfer_color"] = true;
    j["spill_value"] = spill_value;
    j["type"] = "chroma";
    j["version"] = "v2";
    return j;
}

// ----------------------------------------------------------- VideoEffect

VideoEffect::VideoEffect(const VideoSceneEffectType& effect_meta,
                         const std::optional<ParamValues>& params, int apply_target_type_)
    : VideoEffect(effect_meta.value(), "video_effect", params, apply_target_type_) {}

// Differs from the scene effect constructor only in the type string, which export_json() later
// writes as "type". Both delegate to the constructor that takes a catalogue row.
VideoEffect::VideoEffect(const VideoCharacterEffectType& effect_meta,
                         const std::optional<ParamValues>& params, int apply_target_type_)
    : VideoEffect(effect_meta.value(), "face_effect", params, apply_target_type_) {}

// Names and identifiers are taken from the row, and the row itself turns the caller's optional
// values into the parameter list, so export needs no further access to the catalogue.
VideoEffect::VideoEffect(const EffectMeta& row, std::string effect_type_,
                         const std::optional<ParamValues>& params, int apply_target_type_)
    : name(row.name),
      global_id(new_uuid_hex()),
      effect_id(row.effect_id),
      resource_id(row.resource_id),
      effect_type(std::move(effect_type_)),
      apply_target_type(apply_target_type_),
      adjust_params(row.parse_params(params)) {}

json VideoEffect::export_json() const {
    // Starting from an explicit array matters: a default-constructed JSON value is null, and an
    // effect without parameters would then export null instead of [].
    json params = json::array();
    for (const auto& p : adjust_params) params.push_back(p.export_json());
    json j;
    j["adjust_params"] = std::move(params);
    j["apply_target_type"] = apply_target_type;
    j["apply_time_range"] = nullptr;
    j["category_id"] = "";
    j["category_name"] = "";
    j["common_keyframes"] = json::array();
    j["disable_effect_faces"] = json::array();
    j["effect_id"] = effect_id;
    j["formula_id"] = "";
    j["id"] = global_id;
    j["name"] = name;
    j["platform"] = "all";
    j["render_index"] = 11000;
    j["resource_id"] = resource_id;
    j["source_platform"] = 0;
    j["time_range"] = nullptr;
    j["track_render_index"] = 0;
    j["type"] = effect_type;
    j["value"] = 1.0;
    j["version"] = "";
    return j;
}

// ---------------------------------------------------------------- Filter

Filter::Filter(std::shared_ptr<const EffectMeta> meta, double intensity_, int apply_target_type_)
    : global_id(new_uuid_hex()),
      effect_meta(std::move(meta)),
      intensity(intensity_),
      apply_target_type(apply_target_type_) {
    // Keeps the rule that effect_meta is never null after construction, which export_json() relies
    // on when it reads the name and identifiers.
    if (!effect_meta) throw ValueError("滤镜缺少其目录记录");
}

json Filter::export_json() const {
    json match;
    match["source_feature_path"] = "";
    match["target_feature_path"] = "";
    match["target_image_path"] = "";
    json j;
    j["adjust_params"] = json::array();
    j["algorithm_artifact_path"] = "";
    j["apply_target_type"] = apply_target_type;
    j["bloom_params"] = nullptr;
    j["category_id"] = "";
    j["category_name"] = "";
    j["color_match_info"] = std::move(match);
    j["effect_id"] = effect_meta->effect_id;
    j["enable_skin_tone_correction"] = false;
    j["exclusion_group"] = json::array();
    j["face_adjust_params"] = json::array();
    j["formula_id"] = "";
    j["id"] = global_id;
    j["intensity_key"] = "";
    j["multi_language_current"] = "";
    j["name"] = effect_meta->name;
    j["panel_id"] = "";
    j["platform"] = "all";
    j["resource_id"] = effect_meta->resource_id;
    j["source_platform"] = 1;
    j["sub_type"] = "none";
    j["time_range"] = nullptr;
    j["type"] = "filter";
    // The strength is a fraction when it comes from add_filter(): a call with 80 is exported as
    // 0.8.
    j["value"] = intensity;
    j["version"] = "";
    return j;
}

// ------------------------------------------------------------ Transition

Transition::Transition(const TransitionType& effect_meta, std::optional<int64_t> duration_) {
    // The fields needed later are taken out of the row here, so the transition keeps no pointer to
    // its catalogue entry, unlike Filter and MixMode.
    const TransitionMeta& row = effect_meta.value();
    name = row.name;
    global_id = new_uuid_hex();
    effect_id = row.effect_id;
    resource_id = row.resource_id;
    // Only a missing duration falls back to the catalogue. An explicit 0 is kept as 0, which
    // differs from how animation_length() treats it.
    duration = duration_ ? *duration_ : row.default_duration;
    is_overlap = row.is_overlap;
}

json Transition::export_json() const {
    json j;
    j["category_id"] = "";
    j["category_name"] = "";
    j["duration"] = duration;
    j["effect_id"] = effect_id;
    j["id"] = global_id;
    j["is_overlap"] = is_overlap;
    j["name"] = name;
    j["platform"] = "all";
    j["resource_id"] = resource_id;
    j["type"] = "transition";
    return j;
}

// ----------------------------------------------------- BackgroundFilling

BackgroundFilling::BackgroundFilling(std::string fill_type_, double blur_,
                                     const std::string& color_)
    : fill_type(std::move(fill_type_)), blur(blur_), color(_normalize_rgba_color(color_)) {
    // The colour has been validated in the initializer list by now, so a malformed one throws
    // before an identifier is generated.
    global_id = new_uuid_hex();
}

// Both the blur amount and the colour are written whatever the fill type is.
json BackgroundFilling::export_json() const {
    json j;
    j["id"] = global_id;
    j["type"] = fill_type;
    j["blur"] = blur;
    j["color"] = color;
    j["source_platform"] = 0;
    return j;
}

// --------------------------------------------------------------- MixMode

MixMode::MixMode(std::shared_ptr<const EffectMeta> meta, int apply_target_type_)
    : global_id(new_uuid_hex()),
      effect_meta(std::move(meta)),
      apply_target_type(apply_target_type_) {
    // Same rule as for Filter: export_json() dereferences the record unchecked, so a null one is
    // refused at construction.
    if (!effect_meta) throw ValueError("混合模式缺少其目录记录");
}

// The strength is fixed at 1.0, since a mix mode takes no intensity from the caller.
json MixMode::export_json() const {
    json j;
    j["type"] = "mix_mode";
    j["name"] = effect_meta->name;
    j["effect_id"] = effect_meta->effect_id;
    j["resource_id"] = effect_meta->resource_id;
    j["value"] = 1.0;
    j["apply_target_type"] = apply_target_type;
    j["platform"] = "all";
    j["source_platform"] = 0;
    j["category_id"] = "";
    j["category_name"] = "";
    j["sub_type"] = "none";
    j["time_range"] = nullptr;
    j["id"] = global_id;
    return j;
}

// ---------------------------------------------------------- VideoSegment

// The settled ranges and speed of a new segment.
struct VideoSegment::SettledRanges {
    Timerange source;
    // The start is the caller's; the duration may have been recomputed from the source range and
    // the speed.
    Timerange target;
    double speed;
};

// Reconciles source range, target range and speed, of which any two fix the third. Source and
// speed together decide the target duration, a source alone decides the speed, and without a
// source the range is taken from the start of the material. Each path ends at the same check
// against the material's length.
VideoSegment::SettledRanges VideoSegment::settle_ranges(const VideoMaterial& material,
                                                        const Timerange& target,
                                                        const VideoSegmentOptions& options) {
    SettledRanges out{Timerange(), target, 1.0};
    if (options.source_timerange && options.speed) {
        double speed = *options.speed;
        // The negated comparison also catches NaN, for which `speed <= 0.0` would be false.
        // Infinity passes the comparison, so it needs the second test.
        if (!(speed > 0.0) || !std::isfinite(speed)) {
            throw ValueError("播放速度必须是正数, 而不是 " + fmt::format("{}", speed));
        }
        out.source = *options.source_timerange;
        out.speed = speed;
        // The caller's target duration is discarded here and only the target start survives. A
        // source of 5000000 at speed 2.0 gives a target duration of 2500000.
        out.target.duration = round_half_even(static_cast<double>(out.source.duration) / speed);
    } else if (options.source_timerange) {
        // Must come before the division below, where a zero duration would give an infinite or NaN
        // speed.
        if (target.duration <= 0) {
            throw ValueError("目标时长必须大于 0 才能由素材范围推算播放速度");
        }
        out.source = *options.source_timerange;
        // A source of 3000000 played over a target of 2000000 gives a speed of 1.5.
        out.speed = static_cast<double>(out.source.duration) / static_cast<double>(target.duration);
        // The target duration is known to be positive here, so a speed that is not positive means
        // that the source duration is zero or negative.
        if (!(out.speed > 0.0)) {
            throw ValueError("素材范围的时长必须大于 0 才能推算播放速度");
        }
    } else {
        double speed = options.speed.value_or(1.0);
        if (!(speed > 0.0) || !std::isfinite(speed)) {
            throw ValueError("播放速度必须是正数, 而不是 " + fmt::format("{}", speed));
        }
        out.speed = speed;
        // A target of 4000000 at speed 1.5 consumes the first 6000000 of the material. With no
        // speed given, the source is as long as the target.
        out.source = Timerange(0, round_half_even(static_cast<double>(target.duration) * speed));
    }
    // Also covers a source range derived above: with 5000000 of material, the 6000000 needed in
    // that example is refused. A range ending exactly at the material's end is accepted.
    if (out.source.end() > material.duration) {
        throw ValueError("截取的素材时间范围 " + out.source.str() + " 超出了素材时长(" +
                         std::to_string(material.duration) + ")");
    }
    return out;
}

VideoSegment::VideoSegment(const std::string& path, const Timerange& target_timerange,
                           const VideoSegmentOptions& options)
    : VideoSegment(VideoMaterial(path), target_timerange, options) {}

// The ranges are settled while the arguments of the delegated constructor are evaluated, so
// invalid ones throw before the base class is built.
VideoSegment::VideoSegment(const VideoMaterial& material, const Timerange& target_timerange,
                           const VideoSegmentOptions& options)
    : VideoSegment(material, settle_ranges(material, target_timerange, options), options) {}

// Expects ranges that settle_ranges() has already checked and does not test them again. The
// material's width and height are kept as a pair for add_mask(), which needs them to scale its
// values.
VideoSegment::VideoSegment(const VideoMaterial& material, const SettledRanges& ranges,
                           const VideoSegmentOptions& options)
    : VisualSegment(material.material_id, ranges.source, ranges.target, ranges.speed,
                    options.volume, options.change_pitch, options.clip_settings),
      material_instance(material),
      material_size(material.width, material.height) {}

// Attached records are passed one by one through fresh_copy() instead of having their pointers
// copied. The members are not in the initializer list, so a new kind of record needs its own line
// here, or copies would silently start without it.
VideoSegment::VideoSegment(const VideoSegment& other)
    : VisualSegment(other),
      material_instance(other.material_instance),
      material_size(other.material_size) {
    // This is the new segment's own list; the one in `other` is const and stays as it is.
    std::vector<std::string>* refs = &extra_material_refs;
    fade = fresh_copy(other.fade, &AudioFade::fade_id, refs);
    for (const auto& effect : other.effects)
        effects.push_back(fresh_copy(effect, &VideoEffect::global_id, refs));
    for (const auto& filter : other.filters)
        filters.push_back(fresh_copy(filter, &Filter::global_id, refs));
    for (const auto& mode : other.mix_modes)
        mix_modes.push_back(fresh_copy(mode, &MixMode::global_id, refs));
    mask = fresh_copy(other.mask, &Mask::global_id, refs);
    transition = fresh_copy(other.transition, &Transition::global_id, refs);
    background_filling = fresh_copy(other.background_filling, &BackgroundFilling::global_id, refs);
    // The extra argument keeps a copied chroma on the uppercase hyphenated identifier form that
    // its constructor uses.
    chroma = fresh_copy(other.chroma, &Chroma::global_id, refs, &new_uuid_upper_hyphenated);
}

VideoSegment& VideoSegment::operator=(const VideoSegment& other) {
    // Builds a full copy first and then moves it in, so a copy that throws leaves this segment
    // unchanged. The class must keep its move assignment: without it, the temporary would bind to
    // this same operator and recurse without end.
    if (this != &other) *this = VideoSegment(other);
    return *this;
}

namespace {

// The length of an animation: the given one, or `fallback` when none or 0 is given.
int64_t animation_length(const std::optional<TimeArg>& duration, int64_t fallback) {
    if (duration) {
        // Only 0 is replaced by the fallback; a negative length is returned as given.
        int64_t given = tim(*duration);
        if (given != 0) return given;
    }
    return fallback;
}

}  // namespace

// A segment has one animation set. The first call creates it and registers its identifier; later
// calls add to the same set, so the reference list doesn't grow again.
VideoSegment& VideoSegment::attach_animation(const VideoAnimation& animation) {
    if (animations_instance) {
        animations_instance->add_animation(animation);
        return *this;
    }
    auto set = std::make_shared<SegmentAnimations>();
    // The new set is filled before the segment is touched, so an animation that is refused here
    // leaves neither an empty set nor a stray reference behind.
    set->add_animation(animation);
    extra_material_refs.reserve(extra_material_refs.size() + 1);
    extra_material_refs.push_back(set->animation_id);
    // Moving the pointer can't throw, so once the identifier is in the list the set is sure to
    // follow.
    animations_instance = std::move(set);
    return *this;
}

// An intro starts at offset 0 of the segment and takes its default length from the catalogue
// entry.
VideoSegment& VideoSegment::add_animation(const IntroType& animation_type,
                                          const std::optional<TimeArg>& duration) {
    int64_t length = animation_length(duration, animation_type.value().duration);
    return attach_animation(VideoAnimation(animation_type, 0, length));
}

VideoSegment& VideoSegment::add_animation(const OutroType& animation_type,
                                          const std::optional<TimeArg>& duration) {
    // The length has to be known first, because the start is counted back from the segment's end:
    // a target of 5000000 with a length of 1000000 starts at 4000000. The start is computed once
    // and does not follow later changes to the target range.
    int64_t length = animation_length(duration, animation_type.value().duration);
    return attach_animation(
        VideoAnimation(animation_type, target_timerange.duration - length, length));
}

VideoSegment& VideoSegment::add_animation(const GroupAnimationType& animation_type,
                                          const std::optional<TimeArg>& duration) {
    // Unlike intros and outros, a group animation defaults to the whole length of the segment, not
    // to a catalogue duration.
    int64_t length = animation_length(duration, target_timerange.duration);
    return attach_animation(VideoAnimation(animation_type, 0, length));
}

// Adds one record: keeps it in `list` and appends its identifier. Room is
// made first, so a failure leaves both as they were.
template <class T>
void VideoSegment::attach(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> record,
                          const std::string& id) {
    list.reserve(list.size() + 1);
    extra_material_refs.reserve(extra_material_refs.size() + 1);
    list.push_back(std::move(record));
    // `id` usually refers to a string inside the record that was just moved into the list. It
    // stays valid because the move transfers only the pointer and the list keeps the record alive.
    extra_material_refs.push_back(id);
}

// For kinds of which a segment holds at most one. The slot must be empty on entry, which the
// callers check first: an old record would be replaced here while its identifier stayed in the
// reference list. The slot is set last, by a move that can't throw.
template <class T>
void VideoSegment::attach_single(std::shared_ptr<T>& slot, std::shared_ptr<T> record,
                                 const std::string& id) {
    extra_material_refs.reserve(extra_material_refs.size() + 1);
    extra_material_refs.push_back(id);
    slot = std::move(record);
}

// Shared body of the two add_effect() overloads. The member type picks the matching VideoEffect
// constructor and through it the exported type string. Effects accumulate, so repeated calls add
// further records.
template <class Member>
VideoSegment& VideoSegment::add_effect_of(const Member& effect_type,
                                          const std::optional<ParamValues>& params) {
    const EffectMeta& row = effect_type.value();
    // Only an excess is refused at this point: an effect with two parameters rejects three values,
    // while one value or none goes on to the row's own parsing.
    if (params && params->size() > row.params.size()) {
        throw ValueError("为视频特效 " + row.name + " 传入了过多的参数");
    }
    auto effect = std::make_shared<VideoEffect>(effect_type, params, 0);
    // The pointer is passed by copy, so `effect` still owns the record while its identifier is
    // being read.
    attach(effects, effect, effect->global_id);
    return *this;
}

VideoSegment& VideoSegment::add_effect(const VideoSceneEffectType& effect_type,
                                       const std::optional<ParamValues>& params) {
    return add_effect_of(effect_type, params);
}

VideoSegment& VideoSegment::add_effect(const VideoCharacterEffectType& effect_type,
                                       const std::optional<ParamValues>& params) {
    return add_effect_of(effect_type, params);
}

VideoSegment& VideoSegment::add_fade(const TimeArg& in_duration, const TimeArg& out_duration) {
    if (fade) throw ValueError("当前片段已存在淡入淡出效果");
    auto record = std::make_shared<AudioFade>(tim(in_duration), tim(out_duration));
    attach_single(fade, record, record->fade_id);
    return *this;
}

// Takes a percentage and stores a fraction, so 100 becomes 1.0. Filters accumulate in call order.
VideoSegment& VideoSegment::add_filter(const FilterType& filter_type, double intensity) {
    auto filter = std::make_shared<Filter>(filter_type.record(), intensity / 100.0, 0);
    attach(filters, filter, filter->global_id);
    return *this;
}

// Appends a record on each call; modes set earlier stay in the list along with their identifiers.
VideoSegment& VideoSegment::set_mix_mode(const MixModeType& mode) {
    auto record = std::make_shared<MixMode>(mode.record(), 0);
    attach(mix_modes, record, record->global_id);
    return *this;
}

VideoSegment& VideoSegment::add_mask(const MaskType& mask_type, const MaskOptions& options) {
    if (mask) throw ValueError("当前片段已有蒙版, 不能再添加新的蒙版");
    auto row = mask_type.record();
    bool rectangle = mask_type.name() == "矩形";
    // Tests whether the options are present, not their values, so even an explicit 0 is refused
    // for a shape other than the rectangle.
    if ((options.rect_width || options.round_corner) && !rectangle) {
        throw ValueError("`rect_width` 以及 `round_corner` 仅在蒙版类型为矩形时允许设置");
    }
    auto [material_width, material_height] = material_size;
    // Both dimensions are used as divisors below, so a material without a usable size has to be
    // refused first.
    if (material_width <= 0 || material_height <= 0) {
        throw ValueError("素材尺寸为 " + std::to_string(material_width) + "x" +
                         std::to_string(material_height) + ", 无法计算蒙版的位置和大小");
    }
    std::optional<double> rect_width = options.rect_width;
    // Without an explicit width, a rectangle uses the size value for its width as well, so a size
    // of 0.5 gives width 0.5 and height 0.5.
    if (rectangle && !rect_width) rect_width = options.size;
    double round_corner = options.round_corner.value_or(0.0);

    double width = 0.0;
    // A rectangle width of exactly 0 counts as not given and falls through to the formula below.
    if (rect_width && *rect_width != 0.0) {
        width = *rect_width;
    } else {
        // Size is a fraction of the material's height, while width is a fraction of its width,
        // hence the conversion. For a 1920x1080 material, size 0.5 and ratio 1.0, the result is
        // 0.5 * 1080 / 1920 = 0.28125, which is 540 pixels, as many as the height.
        width = options.size * static_cast<double>(material_height) * row->default_aspect_ratio /
                static_cast<double>(material_width);
    }
    // Centre offsets are divided by half the material's dimensions: on 1920x1080, an offset of 480
    // across and -270 down becomes 0.5 and -0.5. Feather and corner rounding go from percentages
    // to fractions.
    auto record =
        std::make_shared<Mask>(row, options.center_x / (static_cast<double>(material_width) / 2.0),
                               options.center_y / (static_cast<double>(material_height) / 2.0),
                               width, options.size, row->default_aspect_ratio, options.rotation,
                               options.invert, options.feather / 100.0, round_corner / 100.0);
    attach_single(mask, record, record->global_id);
    return *this;
}

VideoSegment& VideoSegment::add_transition(const TransitionType& transition_type,
                                           const std::optional<TimeArg>& duration) {
    if (transition) throw ValueError("当前片段已有转场, 不能再添加新的转场");
    // Left empty when the caller gives no duration, so that the Transition constructor takes the
    // catalogue default.
    std::optional<int64_t> length;
    if (duration) length = tim(*duration);
    auto record = std::make_shared<Transition>(transition_type, length);
    attach_single(transition, record, record->global_id);
    return *this;
}

VideoSegment& VideoSegment::add_background_filling(const std::string& fill_type, double blur,
                                                   const std::string& color) {
    if (background_filling) throw ValueError("当前片段已有背景填充效果");
    std::string kind;
    if (fill_type == "blur") {
        kind = "canvas_blur";
    } else if (fill_type == "color") {
        kind = "canvas_color";
    } else {
        throw ValueError("无效的背景填充类型 " + fill_type);
    }
    // The colour is checked in this constructor even for a blur fill, so a malformed one throws
    // for both kinds, before the segment has been changed.
    auto record = std::make_shared<BackgroundFilling>(kind, blur, color);
    attach_single(background_filling, record, record->global_id);
    return *this;
}

VideoSegment& VideoSegment::add_chroma(const std::string& color, const ChromaOptions& options) {
    if (chroma) throw ValueError("当前片段已有色度抠图, 不能再添加新的色度抠图");
    // The names serve only the error message, so that it can tell which option was out of range.
    const std::pair<const char*, double> values[] = {{"intensity", options.intensity},
                                                     {"shadow", options.shadow},
                                                     {"edge_smooth", options.edge_smooth},
                                                     {"spill", options.spill}};
    for (const auto& [name, value] : values) {
        // Written so that NaN is refused too.
        if (!(value >= 0.0 && value <= 100.0)) {
            throw ValueError(fmt::format("色度抠图参数 {}={} 超出了范围 0~100", name, value));
        }
    }
    // The percentages become fractions only after the range check, so 0 to 100 maps to 0.0 to 1.0.
    // A malformed colour is thrown from this constructor, before anything is attached.
    auto record = std::make_shared<Chroma>(color, options.intensity / 100.0, options.shadow / 100.0,
                                           options.edge_smooth / 100.0, options.spill / 100.0);
    attach_single(chroma, record, record->global_id);
    return *this;
}

// Extends the base class's object with HDR settings that are the same for each video segment.
json VideoSegment::export_json() const {
    json j = VisualSegment::export_json();
    json hdr;
    hdr["intensity"] = 1.0;
    hdr["mode"] = 1;
    hdr["nits"] = 1000;
    j["hdr_settings"] = std::move(hdr);
    return j;
}

// --------------------------------------------------------- StickerSegment

StickerSegment::StickerSegment(std::string resource_id_, const Timerange& target_timerange,
                               const std::optional<ClipSettings>& clip_settings)
    : VisualSegment(new_uuid_hex(), std::nullopt, target_timerange, 1.0, 1.0, false, clip_settings),
      resource_id(std::move(resource_id_)) {}

StickerSegment::StickerSegment(const StickerSegment& other)
    : VisualSegment(other), resource_id(other.resource_id) {
    // export_material() writes this as the material's "id", so a copy needs its own; otherwise two
    // stickers would export materials with the same identifier.
    material_id = new_uuid_hex();
}

StickerSegment& StickerSegment::operator=(const StickerSegment& other) {
    // Goes through the copy constructor, so the assigned sticker also ends up with a new material
    // identifier. As with VideoSegment, the move assignment must exist or this line would call
    // itself.
    if (this != &other) *this = StickerSegment(other);
    return *this;
}

// A sticker has no media file object here; this record is built from the two identifiers alone,
// with the resource identifier written under both "resource_id" and "sticker_id".
json StickerSegment::export_material() const {
    json j;
    j["id"] = material_id;
    j["resource_id"] = resource_id;
    j["sticker_id"] = resource_id;
    j["source_platform"] = 1;
    j["type"] = "sticker";
    return j;
}

}  // namespace kestrum
