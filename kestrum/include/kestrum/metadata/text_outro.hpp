// Text outro animations: catalogue table `TextOutro`, rows in kestrum/metadata/text_outro.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(TextOutro, AnimationMeta);

}  // namespace kestrum
