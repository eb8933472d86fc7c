// Text fonts: catalogue table `FontType`, rows in kestrum/metadata/font_meta.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(FontType, EffectMeta);

}  // namespace kestrum
