// Text loop animations: catalogue table `TextLoopAnim`, rows in kestrum/metadata/text_loop.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(TextLoopAnim, AnimationMeta);

}  // namespace kestrum
