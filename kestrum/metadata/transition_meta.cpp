// Catalogue table `TransitionType`: its rows live in the global catalogue.
#include "kestrum/metadata/transition_meta.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<TransitionMeta>& TransitionType::table() {
    static const CatalogueTable<TransitionMeta>& table =
        Catalogue::global().table<TransitionMeta>("TransitionType");
    return table;
}

}  // namespace kestrum
