// Speech-to-song effects (category "speech_to_song"): catalogue table `SpeechToSongType`, rows in
// kestrum/metadata/speech_to_song.jsonl.
#pragma once

#include "kestrum/metadata/effect_meta.hpp"

namespace kestrum {

KESTRUM_EFFECT_ENUM(SpeechToSongType, EffectMeta);

}  // namespace kestrum
