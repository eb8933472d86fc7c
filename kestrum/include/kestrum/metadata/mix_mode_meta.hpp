// Mix (blend) modes of video segments: catalogue table `MixModeType`, rows in
// kestrum/metadata/mix_mode_meta.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(MixModeType, EffectMeta);

}  // namespace kestrum
