// The linked library's version.
#include "kestrum/version.hpp"

namespace kestrum {

const char* version() noexcept { return KESTRUM_VERSION_STRING; }

}  // namespace kestrum
