// Catalogue table `ToneEffectType`: its rows live in the global catalogue.
#include "kestrum/metadata/tone_effect.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& ToneEffectType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("ToneEffectType");
    return table;
}

}  // namespace kestrum
