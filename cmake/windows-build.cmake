# What the mingw-w64 cross-build of the whole project needs besides the SDK
# (included by the top-level CMakeLists.txt when building for Windows with
# mingw): the host's header-only libraries, complete UI Automation headers,
# GoogleTest built from source, and Wine to run the tests.

add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)
# The catalogue tables make object files with more sections than COFF allows.
add_compile_options(-Wa,-mbig-obj)

# Header-only nlohmann-json from the host's package: its folder alone is
# linked into the build tree (never /usr/include, whose Linux headers would
# shadow the toolchain's), behind a package configuration of our own.
set(host_headers ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${host_headers})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
set(host_packages ${CMAKE_BINARY_DIR}/host-packages)
file(WRITE ${host_packages}/nlohmann_json/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
  "    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES \"${host_headers}\"\n"
  "    INTERFACE_INCLUDE_DIRECTORIES \"${host_headers}\")\n"
  "endif()\n")
set(json_version_header /usr/include/nlohmann/detail/abi_macros.hpp)
if(NOT EXISTS ${json_version_header})
  set(json_version_header /usr/include/nlohmann/json.hpp)
endif()
file(STRINGS ${json_version_header} json_major REGEX "define NLOHMANN_JSON_VERSION_MAJOR +[0-9]")
file(STRINGS ${json_version_header} json_minor REGEX "define NLOHMANN_JSON_VERSION_MINOR +[0-9]")
string(REGEX MATCH "MAJOR +([0-9]+)" json_major "${json_major}")
set(json_major ${CMAKE_MATCH_1})
string(REGEX MATCH "MINOR +([0-9]+)" json_minor "${json_minor}")
set(json_minor ${CMAKE_MATCH_1})
file(WRITE ${host_packages}/nlohmann_json/nlohmann_jsonConfigVersion.cmake
  "set(PACKAGE_VERSION ${json_major}.${json_minor})\n"
  "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
  "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
  "else()\n"
  "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
  "endif()\n")
set(nlohmann_json_DIR ${host_packages}/nlohmann_json CACHE PATH "" FORCE)

# mingw-w64's headers lack most of IUIAutomation. Wine's development package
# has complete ones: a folder of links to them is searched before the
# toolchain's own headers.
set(KESTRUM_UIA_HEADERS_DIR /usr/include/wine/wine/windows CACHE PATH
    "Folder with complete uiautomation*.h headers to use instead of the toolchain's")
set(staged ${CMAKE_BINARY_DIR}/uia-include)
file(MAKE_DIRECTORY ${staged})
foreach(header uiautomation.h uiautomationclient.h uiautomationcore.h uiautomationcoreapi.h)
  if(NOT EXISTS ${KESTRUM_UIA_HEADERS_DIR}/${header})
    message(FATAL_ERROR "${header} not found in ${KESTRUM_UIA_HEADERS_DIR} (install libwine-dev)")
  endif()
  file(CREATE_LINK ${KESTRUM_UIA_HEADERS_DIR}/${header} ${staged}/${header} SYMBOLIC)
endforeach()
set(KESTRUM_UIA_INCLUDE_DIR ${staged})

if(KESTRUM_BUILD_TESTS)
  # GoogleTest from the sources Debian's libgtest-dev ships.
  set(KESTRUM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source folder")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${KESTRUM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # Tests run under Wine, in a prefix of the build's own, finding the SDK's
  # and the C++ runtime's DLLs through WINEPATH.
  # Wine itself is found when the tests run: scripts/check-windows.sh puts
  # Wine 10 from its Debian 13 root on PATH.
  set(KESTRUM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(wine_path ${KESTRUM_WIN_SDK}/bin ${KESTRUM_MINGW_RUNTIME_DIRS})
  list(TRANSFORM wine_path PREPEND "Z:")
  string(REPLACE "/" "\\" wine_path "${wine_path}")
  set(KESTRUM_WINEPATH "${wine_path}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  # The folders outside the build that the programs read under Wine, one a
  # line: scripts/check-windows.sh binds them into the Wine 10 root.
  set(wine_folders ${KESTRUM_WIN_SDK} ${KESTRUM_MINGW_RUNTIME_DIRS})
  list(JOIN wine_folders "\n" wine_folders)
  file(WRITE ${CMAKE_BINARY_DIR}/wine-folders.txt "${wine_folders}\n")
endif()

# Every program carries the application manifest (long paths, UTF-8 as the
# narrow code page): compiled once here and linked into every executable.
set(manifest_rc ${CMAKE_BINARY_DIR}/windows-app.rc)
set(manifest_obj ${CMAKE_BINARY_DIR}/windows-app-manifest.o)
file(WRITE ${manifest_rc} "1 24 \"${CMAKE_CURRENT_LIST_DIR}/windows-app.manifest\"\n")
if(NOT EXISTS ${manifest_obj} OR ${CMAKE_CURRENT_LIST_DIR}/windows-app.manifest IS_NEWER_THAN ${manifest_obj})
  execute_process(COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${manifest_rc} -o ${manifest_obj}
                  RESULT_VARIABLE rc_result ERROR_VARIABLE rc_error)
  if(NOT rc_result EQUAL 0)
    message(FATAL_ERROR "cannot compile the application manifest: ${rc_error}")
  endif()
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${manifest_obj}")
