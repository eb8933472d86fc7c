// Filters: catalogue table `FilterType`, rows in kestrum/metadata/filter_meta.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(FilterType, EffectMeta);

}  // namespace kestrum
