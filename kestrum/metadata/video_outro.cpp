// Catalogue table `OutroType`: its rows live in the global catalogue.
#include "kestrum/metadata/video_outro.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<AnimationMeta>& OutroType::table() {
    static const CatalogueTable<AnimationMeta>& table =
        Catalogue::global().table<AnimationMeta>("OutroType");
    return table;
}

}  // namespace kestrum
