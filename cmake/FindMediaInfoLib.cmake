# Finds MediaInfoLib (the MediaInfo library's C++ interface) and ZenLib, which
# it is built on, and provides the imported target MediaInfoLib::MediaInfoLib
# (headers, both libraries, and the UNICODE definitions its headers need).
#
# Where MediaInfoLib installed a CMake package of its own (the Windows SDK
# builds do), that package is used; otherwise (Debian ships none) the library
# and its headers are looked for directly. Installed with the kestrum package,
# so that a program linking the static toolkit finds the same library.
include(FindPackageHandleStandardArgs)

if(NOT TARGET MediaInfoLib::MediaInfoLib)
  find_package(ZenLib CONFIG QUIET)
  if(ZenLib_FOUND)
    find_package(MediaInfoLib CONFIG QUIET)
  endif()
  if(TARGET mediainfo)
    set(MediaInfoLib_LIBRARY mediainfo)
    add_library(MediaInfoLib::MediaInfoLib INTERFACE IMPORTED)
    # Linked here, so that the package's own target name is resolved in this
    # folder wherever MediaInfoLib::MediaInfoLib is used.
    target_link_libraries(MediaInfoLib::MediaInfoLib INTERFACE mediainfo)
    target_compile_definitions(MediaInfoLib::MediaInfoLib INTERFACE UNICODE _UNICODE)
    find_package_handle_standard_args(MediaInfoLib REQUIRED_VARS MediaInfoLib_LIBRARY)
  else()
    find_library(MediaInfoLib_LIBRARY NAMES mediainfo)
    find_library(MediaInfoLib_ZEN_LIBRARY NAMES zen)
    find_path(MediaInfoLib_INCLUDE_DIR MediaInfo/MediaInfo.h)
    mark_as_advanced(MediaInfoLib_LIBRARY MediaInfoLib_ZEN_LIBRARY MediaInfoLib_INCLUDE_DIR)
    find_package_handle_standard_args(MediaInfoLib
      REQUIRED_VARS MediaInfoLib_LIBRARY MediaInfoLib_ZEN_LIBRARY MediaInfoLib_INCLUDE_DIR)
    set(_mediainfo_deps "${MediaInfoLib_ZEN_LIBRARY}")
    if(WIN32)
      # The Windows builds are static: zlib, which MediaInfoLib uses, follows it.
      find_library(MediaInfoLib_ZLIB_LIBRARY NAMES z zlib)
      mark_as_advanced(MediaInfoLib_ZLIB_LIBRARY)
      if(MediaInfoLib_ZLIB_LIBRARY)
        list(APPEND _mediainfo_deps "${MediaInfoLib_ZLIB_LIBRARY}")
      endif()
    endif()
    if(MediaInfoLib_FOUND)
      add_library(MediaInfoLib::MediaInfoLib UNKNOWN IMPORTED)
      set_target_properties(MediaInfoLib::MediaInfoLib PROPERTIES
        IMPORTED_LOCATION "${MediaInfoLib_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${MediaInfoLib_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${_mediainfo_deps}"
        INTERFACE_COMPILE_DEFINITIONS "UNICODE;_UNICODE")
    endif()
    unset(_mediainfo_deps)
  endif()
else()
  set(MediaInfoLib_FOUND TRUE)
endif()
