# The Windows SDK (mingw-w64 builds of Qt, ICU, MediaInfoLib, giflib, {fmt}) is
# a build input like a system package: the archive lives outside the
# repository, in ../shared/win-sdk beside it (or where KESTRUM_WIN_SDK_ARCHIVE
# says), and is unpacked once into a cache folder named after its checksum
# (KESTRUM_WIN_SDK_CACHE, default ~/.cache/kestrum), so every checkout and
# build folder shares one copy and the compiler cache sees the same paths.
# KESTRUM_WIN_SDK set to an unpacked prefix skips all of this.
# Sets KESTRUM_WIN_SDK.
if(NOT KESTRUM_WIN_SDK AND DEFINED ENV{KESTRUM_WIN_SDK})
  set(KESTRUM_WIN_SDK $ENV{KESTRUM_WIN_SDK})
endif()
if(KESTRUM_WIN_SDK)
  if(NOT EXISTS ${KESTRUM_WIN_SDK}/lib/cmake/Qt6/Qt6Config.cmake)
    message(FATAL_ERROR "KESTRUM_WIN_SDK=${KESTRUM_WIN_SDK} is not an unpacked Windows SDK "
                        "(lib/cmake/Qt6/Qt6Config.cmake is missing)")
  endif()
  return()
endif()

set(archive "$ENV{KESTRUM_WIN_SDK_ARCHIVE}")
if(NOT archive)
  get_filename_component(archive
    "${CMAKE_CURRENT_LIST_DIR}/../../shared/win-sdk/win-sdk-x86_64-mingw.tar.xz" ABSOLUTE)
endif()
if(NOT EXISTS "${archive}")
  message(FATAL_ERROR
    "The Windows SDK archive was not found at ${archive}.\n"
    "The Windows build needs the prebuilt mingw-w64 SDK (win-sdk-x86_64-mingw.tar.xz) in "
    "../shared/win-sdk beside the repository; set KESTRUM_WIN_SDK_ARCHIVE to the archive, "
    "or KESTRUM_WIN_SDK to an unpacked copy.")
endif()

# The cache folder is named after the archive's checksum: a new SDK unpacks
# beside the old one instead of mixing with it.
if(EXISTS "${archive}.sha256")
  file(STRINGS "${archive}.sha256" sum_line LIMIT_COUNT 1)
  string(REGEX MATCH "^[0-9a-f]+" expected_sum "${sum_line}")
else()
  file(SHA256 "${archive}" expected_sum)
endif()
string(SUBSTRING "${expected_sum}" 0 12 short_sum)
set(cache "$ENV{KESTRUM_WIN_SDK_CACHE}")
if(NOT cache)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}/kestrum")
  else()
    set(cache "$ENV{HOME}/.cache/kestrum")
  endif()
endif()
set(KESTRUM_WIN_SDK "${cache}/win-sdk-${short_sum}")

if(NOT EXISTS "${KESTRUM_WIN_SDK}/.unpacked")
  file(SHA256 "${archive}" actual_sum)
  if(NOT actual_sum STREQUAL expected_sum)
    message(FATAL_ERROR "The Windows SDK archive ${archive} does not match its checksum "
                        "(${actual_sum}, expected ${expected_sum})")
  endif()
  message(STATUS "Unpacking the Windows SDK into ${KESTRUM_WIN_SDK}")
  # Unpacked beside the target and renamed into place, so that an interrupted
  # unpack never looks complete.
  set(partial "${KESTRUM_WIN_SDK}.partial")
  file(REMOVE_RECURSE "${partial}")
  file(MAKE_DIRECTORY "${partial}")
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${partial}")
  if(NOT EXISTS "${partial}/win-sdk/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "${archive} holds no win-sdk/ folder with Qt 6")
  endif()
  file(TOUCH "${partial}/win-sdk/.unpacked")
  file(REMOVE_RECURSE "${KESTRUM_WIN_SDK}")
  file(RENAME "${partial}/win-sdk" "${KESTRUM_WIN_SDK}")
  file(REMOVE_RECURSE "${partial}")
endif()
