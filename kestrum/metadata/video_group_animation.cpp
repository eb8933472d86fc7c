// Catalogue table `GroupAnimationType`: its rows live in the global catalogue.
#include "kestrum/metadata/video_group_animation.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<AnimationMeta>& GroupAnimationType::table() {
    static const CatalogueTable<AnimationMeta>& table =
        Catalogue::global().table<AnimationMeta>("GroupAnimationType");
    return table;
}

}  // namespace kestrum
