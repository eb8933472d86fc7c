// Transitions between adjacent video segments: catalogue table `TransitionType`, rows in
// kestrum/metadata/transition_meta.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(TransitionType, TransitionMeta);

}  // namespace kestrum
