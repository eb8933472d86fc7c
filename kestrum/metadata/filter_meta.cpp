// Catalogue table `FilterType`: its rows live in the global catalogue.
#include "kestrum/metadata/filter_meta.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& FilterType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("FilterType");
    return table;
}

}  // namespace kestrum
