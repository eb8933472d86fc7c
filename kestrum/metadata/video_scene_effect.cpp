// Catalogue table `VideoSceneEffectType`: its rows live in the global catalogue.
#include "kestrum/metadata/video_scene_effect.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& VideoSceneEffectType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("VideoSceneEffectType");
    return table;
}

}  // namespace kestrum
