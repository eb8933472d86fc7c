// Catalogue table `MixModeType`: its rows live in the global catalogue.
#include "kestrum/metadata/mix_mode_meta.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& MixModeType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("MixModeType");
    return table;
}

}  // namespace kestrum
