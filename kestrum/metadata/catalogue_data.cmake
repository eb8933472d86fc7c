# Compiles the catalogue tables (metadata/*.jsonl, one file per table) into the
# kestrum library as byte arrays, so the data stays in plain, diffable files.
file(GLOB KESTRUM_CATALOGUE_DATA CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/metadata/*.jsonl)
list(SORT KESTRUM_CATALOGUE_DATA)
include(${CMAKE_CURRENT_LIST_DIR}/../embed_bytes.cmake)
kestrum_embed_bytes("${KESTRUM_CATALOGUE_DATA}" "    {\"@name@\", data_@index@, @size@},\n" _arrays _entries _index)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/catalogue_data.cpp
  CONTENT "// Generated from kestrum/metadata/*.jsonl by catalogue_data.cmake; do not edit.
#include <cstddef>

#include \"kestrum/metadata/catalogue_data.hpp\"

namespace kestrum::catalogue_data {
namespace {
@_arrays@}  // namespace

const DataFile files[] = {
@_entries@    {nullptr, nullptr, 0}};
const std::size_t file_count = @_index@;

}  // namespace kestrum::catalogue_data
" @ONLY)
target_sources(kestrum PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/catalogue_data.cpp)
