// Text intro animations: catalogue table `TextIntro`, rows in kestrum/metadata/text_intro.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(TextIntro, AnimationMeta);

}  // namespace kestrum
