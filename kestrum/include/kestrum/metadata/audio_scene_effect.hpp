// Audio scene effects (category "sound_effect"): catalogue table `AudioSceneEffectType`, rows in
// kestrum/metadata/audio_scene_effect.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(AudioSceneEffectType, EffectMeta);

}  // namespace kestrum
