// Video scene effects (records of type "video_effect"): catalogue table `VideoSceneEffectType`,
// rows in kestrum/metadata/video_scene_effect.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(VideoSceneEffectType, EffectMeta);

}  // namespace kestrum
