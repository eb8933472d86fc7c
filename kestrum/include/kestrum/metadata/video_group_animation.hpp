// Video group (combined) animations: catalogue table `GroupAnimationType`, rows in
// kestrum/metadata/video_group_animation.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(GroupAnimationType, AnimationMeta);

}  // namespace kestrum
