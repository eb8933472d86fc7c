# kestrum_embed_bytes(FILES ENTRY OUT_ARRAYS OUT_ENTRIES OUT_COUNT): the C++
# text of one byte array per file (data_0, data_1, ..., each ending in a zero
# byte not counted in its size), and one table entry per file made from ENTRY,
# a template where @name@, @index@ and @size@ stand for the file's name, its
# array's number and its size in bytes. Each file becomes a configure
# dependency, so editing it regenerates the text.
function(kestrum_embed_bytes files entry out_arrays out_entries out_count)
  set(_arrays "")
  set(_entries "")
  set(index 0)
  foreach(_file ${files})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
    get_filename_component(name ${_file} NAME)
    file(READ ${_file} _hex HEX)
    string(LENGTH "${_hex}" _hex_length)
    math(EXPR size "${_hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
    string(APPEND _arrays "const unsigned char data_${index}[] = {\n${_bytes}0x00};\n")
    string(CONFIGURE "${entry}" _entry @ONLY)
    string(APPEND _entries "${_entry}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_arrays} "${_arrays}" PARENT_SCOPE)
  set(${out_entries} "${_entries}" PARENT_SCOPE)
  set(${out_count} "${index}" PARENT_SCOPE)
endfunction()
