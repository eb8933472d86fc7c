# Compiles the draft templates (assets/*.json) into the kestrum library as byte
# arrays, so that a program built on the toolkit needs no file of the source
# tree or of an installation to start a draft. Adds the generated source to the
# target named by KESTRUM_ASSETS_TARGET (default: kestrum).
if(NOT KESTRUM_ASSETS_TARGET)
  set(KESTRUM_ASSETS_TARGET kestrum)
endif()
file(GLOB KESTRUM_ASSET_DATA CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/assets/*.json)
list(SORT KESTRUM_ASSET_DATA)
set(_arrays "")
set(_entries "")
set(_index 0)
foreach(_file ${KESTRUM_ASSET_DATA})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
  get_filename_component(_name ${_file} NAME)
  file(READ ${_file} _hex HEX)
  string(LENGTH "${_hex}" _hex_length)
  math(EXPR _size "${_hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _arrays "const unsigned char data_${_index}[] = {\n${_bytes}0x00};\n")
  string(APPEND _entries "    {\"${_name}\", {reinterpret_cast<const char*>(data_${_index}), ${_size}}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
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
