# Compiles the catalogue tables (metadata/*.jsonl, one file per table) into the
# kestrum library as byte arrays, so the data stays in plain, diffable files.
file(GLOB KESTRUM_CATALOGUE_DATA CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/metadata/*.jsonl)
list(SORT KESTRUM_CATALOGUE_DATA)
set(_arrays "")
set(_entries "")
set(_index 0)
foreach(_file ${KESTRUM_CATALOGUE_DATA})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
  get_filename_component(_name ${_file} NAME)
  file(READ ${_file} _hex HEX)
  string(LENGTH "${_hex}" _hex_length)
  math(EXPR _size "${_hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _arrays "const unsigned char data_${_index}[] = {\n${_bytes}0x00};\n")
  string(APPEND _entries "    {\"${_name}\", data_${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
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
