// Catalogue table `FontType`: its rows live in the global catalogue.
#include "kestrum/metadata/font_meta.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<EffectMeta>& FontType::table() {
    static const CatalogueTable<EffectMeta>& table =
        Catalogue::global().table<EffectMeta>("FontType");
    return table;
}

}  // namespace kestrum
