/*
 * Gives Tavrel the toolkit's compile-time version as Qt text.
 */
#include "tavrel_version.hpp"

#include "kestrum/version.hpp"

namespace tavrel {

QString tavrel_version() {
    return QStringLiteral(KESTRUM_VERSION_STRING);
}

}  // namespace tavrel
