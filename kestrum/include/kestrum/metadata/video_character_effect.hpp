// Video character (people and face) effects (records of type "face_effect"): catalogue table
// `VideoCharacterEffectType`, rows in kestrum/metadata/video_character_effect.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(VideoCharacterEffectType, EffectMeta);

}  // namespace kestrum
