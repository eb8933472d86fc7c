// Catalogue table `MaskType`: its rows live in the global catalogue.
#include "kestrum/metadata/mask_meta.hpp"

#include "kestrum/metadata/catalogue.hpp"

namespace kestrum {

const CatalogueTable<MaskMeta>& MaskType::table() {
    static const CatalogueTable<MaskMeta>& table = Catalogue::global().table<MaskMeta>("MaskType");
    return table;
}

}  // namespace kestrum
