// Effect and filter segments: a video effect or a filter placed on the
// draft's timeline by a segment of its own on an effect or filter track.
#pragma once

#include <memory>
#include <optional>

#include "kestrum/segment.hpp"
#include "kestrum/time_util.hpp"
#include "kestrum/video_segment.hpp"

namespace kestrum {

// Places one video effect (apply_target_type 2) for its target range. Its
// material_id is the effect's global_id; it writes the common segment record
// only, the effect record going to the group "video_effects".
class EffectSegment : public BaseSegment {
  public:
    // Parameter values on the 0-100 scale; values beyond the effect's
    // parameters are dropped. Raises the errors of VideoEffect.
    EffectSegment(const VideoSceneEffectType& effect_type, const Timerange& target_timerange,
                  const std::optional<ParamValues>& params = std::nullopt);
    EffectSegment(const VideoCharacterEffectType& effect_type, const Timerange& target_timerange,
                  const std::optional<ParamValues>& params = std::nullopt);

    // A copy places a copy of the effect with a fresh identifier.
    EffectSegment(const EffectSegment& other);
    EffectSegment& operator=(const EffectSegment& other);
    EffectSegment(EffectSegment&&) = default;
    EffectSegment& operator=(EffectSegment&&) = default;

    std::shared_ptr<VideoEffect> effect_inst;

  private:
    EffectSegment(std::shared_ptr<VideoEffect> effect, const Timerange& target_timerange);
};

// Places one filter (apply_target_type 0) for its target range. Its
// material_id is the filter's global_id; it writes the common segment record
// only, the filter record going to the group "effects".
class FilterSegment : public BaseSegment {
  public:
    // `intensity` on the 0-1 scale.
    FilterSegment(const FilterType& meta, const Timerange& target_timerange, double intensity);

    // A copy places a copy of the filter with a fresh identifier.
    FilterSegment(const FilterSegment& other);
    FilterSegment& operator=(const FilterSegment& other);
    FilterSegment(FilterSegment&&) = default;
    FilterSegment& operator=(FilterSegment&&) = default;

    std::shared_ptr<Filter> material;

  private:
    FilterSegment(std::shared_ptr<Filter> filter, const Timerange& target_timerange);
};

}  // namespace kestrum
