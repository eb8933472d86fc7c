// Video outro animations: catalogue table `OutroType`, rows in kestrum/metadata/video_outro.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(OutroType, AnimationMeta);

}  // namespace kestrum
