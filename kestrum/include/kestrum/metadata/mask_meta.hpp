// Mask shapes: catalogue table `MaskType`, rows in kestrum/metadata/mask_meta.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(MaskType, MaskMeta);

}  // namespace kestrum
