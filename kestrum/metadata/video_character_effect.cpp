// Catalogue table `VideoCharacterEffectType`: its rows live in the global catalogue.
#include "kestrum/metadata/video_character_effect.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& VideoCharacterEffectType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("VideoCharacterEffectType");
    return table;
}

}  // namespace kestrum
