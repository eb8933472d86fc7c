# Compiles the draft templates (assets/*.json) into the kestrum library as byte
# arrays, so that a program built on the toolkit needs no file of the source
# tree or of an installation to start a draft. Adds the generated source to the
# target named by KESTRUM_ASSETS_TARGET (default: kestrum).
if(NOT KESTRUM_ASSETS_TARGET)
  set(KESTRUM_ASSETS_TARGET kestrum)
endif()
file(GLOB KESTRUM_ASSET_DATA CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/assets/*.json)
list(SORT KESTRUM_ASSET_DATA)
include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)
kestrum_embed_bytes("${KESTRUM_ASSET_DATA}" "    {\"@name@\", {reinterpret_cast<const char*>(data_@index@), @size@}},\n" _arrays _entries _index)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_data.cpp
  CONTENT "// Generated from kestrum/assets/*.json by assets_data.cmake; do not edit.
#include \"kestrum/assets.hpp\"

namespace kestrum::detail {
namespace {
@_arrays@}  // namespace

const BuiltinAsset builtin_assets[] = {
@_entries@    {{}, {}}};
const std::size_t builtin_asset_count = @_index@;

}  // namespace kestrum::detail
" @ONLY)
target_sources(${KESTRUM_ASSETS_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_data.cpp)
