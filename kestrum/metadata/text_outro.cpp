// Catalogue table `TextOutro`: its rows live in the global catalogue.
#include "kestrum/metadata/text_outro.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<AnimationMeta>& TextOutro::table() {
    static const CatalogueTable<AnimationMeta>& table =
        Catalogue::global().table<AnimationMeta>("TextOutro");
    return table;
}

}  // namespace kestrum
