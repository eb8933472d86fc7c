// Catalogue table `TextLoopAnim`: its rows live in the global catalogue.
#include "kestrum/metadata/text_loop.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<AnimationMeta>& TextLoopAnim::table() {
    static const CatalogueTable<AnimationMeta>& table =
        Catalogue::global().table<AnimationMeta>("TextLoopAnim");
    return table;
}

}  // namespace kestrum
