// Tone (voice) effects (category "tone"): catalogue table `ToneEffectType`, rows in
// kestrum/metadata/tone_effect.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(ToneEffectType, EffectMeta);

}  // namespace kestrum
