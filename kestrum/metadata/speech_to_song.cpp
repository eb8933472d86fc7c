// Catalogue table `SpeechToSongType`: its rows live in the global catalogue.
#include "kestrum/metadata/speech_to_song.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& SpeechToSongType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("SpeechToSongType");
    return table;
}

}  // namespace kestrum
