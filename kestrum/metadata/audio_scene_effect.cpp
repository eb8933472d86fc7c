// Catalogue table `AudioSceneEffectType`: its rows live in the global catalogue.
#include "kestrum/metadata/audio_scene_effect.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& AudioSceneEffectType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("AudioSceneEffectType");
    return table;
}

}  // namespace kestrum
