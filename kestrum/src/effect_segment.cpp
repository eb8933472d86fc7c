// Effect and filter segments.
#include "kestrum/effect_segment.hpp"

namespace kestrum {

// Builds the effect material first and passes it to the shared-pointer constructor below, which
// links the segment to it.
EffectSegment::EffectSegment(const VideoSceneEffectType& effect_type,
                             const Timerange& target_timerange,
                             const std::optional<ParamValues>& params)
    : EffectSegment(std::make_shared<VideoEffect>(effect_type, params, 2), target_timerange) {}

EffectSegment::EffectSegment(const VideoCharacterEffectType& effect_type,
                             const Timerange& target_timerange,
                             const std::optional<ParamValues>& params)
    : EffectSegment(std::make_shared<VideoEffect>(effect_type, params, 2), target_timerange) {}

// The effect must not be null, as its id is read here. The base is initialised before effect_inst,
// so the id is read before the pointer is moved away.
EffectSegment::EffectSegment(std::shared_ptr<VideoEffect> effect, const Timerange& target_timerange)
    : BaseSegment(effect->global_id, target_timerange), effect_inst(std::move(effect)) {}

FilterSegment::FilterSegment(const FilterType& meta, const Timerange& target_timerange,
                             double intensity)
    : FilterSegment(std::make_shared<Filter>(meta.record(), intensity), target_timerange) {}

FilterSegment::FilterSegment(std::shared_ptr<Filter> filter, const Timerange& target_timerange)
    : BaseSegment(filter->global_id, target_timerange), material(std::move(filter)) {}

// The base copy brings along the other segment's material_id. It is set again from the material
// held here, so the two agree.
EffectSegment::EffectSegment(const EffectSegment& other)
    : BaseSegment(other), effect_inst(fresh_copy(other.effect_inst, &VideoEffect::global_id, nullptr)) {
    if (effect_inst) material_id = effect_inst->global_id;
}

EffectSegment& EffectSegment::operator=(const EffectSegment& other) {
    // Goes through the copy constructor, then moves the temporary in. This relies on a move
    // assignment operator; without one the line would call itself.
    if (this != &other) *this = EffectSegment(other);
    return *this;
}

FilterSegment::FilterSegment(const FilterSegment& other)
    : BaseSegment(other), material(fresh_copy(other.material, &Filter::global_id, nullptr)) {
    // As in EffectSegment, the id must follow the material this copy holds.
    if (material) material_id = material->global_id;
}

FilterSegment& FilterSegment::operator=(const FilterSegment& other) {
    if (this != &other) *this = FilterSegment(other);
    return *this;
}

}  // namespace kestrum
