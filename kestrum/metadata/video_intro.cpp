// Catalogue table `IntroType`: its rows live in the global catalogue.
#include "kestrum/metadata/video_intro.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<AnimationMeta>& IntroType::table() {
    static const CatalogueTable<AnimationMeta>& table =
        Catalogue::global().table<AnimationMeta>("IntroType");
    return table;
}

}  // namespace kestrum
