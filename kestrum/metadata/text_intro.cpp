// Catalogue table `TextIntro`: its rows live in the global catalogue.
#include "kestrum/metadata/text_intro.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<AnimationMeta>& TextIntro::table() {
    static const CatalogueTable<AnimationMeta>& table =
        Catalogue::global().table<AnimationMeta>("TextIntro");
    return table;
}

}  // namespace kestrum
