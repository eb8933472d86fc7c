// Video intro animations: catalogue table `IntroType`, rows in kestrum/metadata/video_intro.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(IntroType, AnimationMeta);

}  // namespace kestrum
