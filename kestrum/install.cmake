# Installing the toolkit: the two static libraries, their headers (with the
# generated kestrum/version.hpp), the draft templates, a CMake package
# (find_package(kestrum 0.9): kestrum::kestrum, kestrum::automation) and
# pkg-config files (kestrum, kestrum-automation).
include(CMakePackageConfigHelpers)

set(KESTRUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum)

set(_targets kestrum)
if(TARGET kestrum_automation)
  list(APPEND _targets kestrum_automation)
endif()
install(TARGETS ${_targets} EXPORT kestrum-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/kestrum
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/kestrum/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrum)
if(TARGET kestrum_automation)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/automation/include/kestrum
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
endif()
# The templates are compiled in; the files are there for get_asset_path and
# as the starting point of a KESTRUM_ASSETS_DIR override.
install(FILES ${KESTRUM_ASSET_DATA} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrum/assets)

install(EXPORT kestrum-targets NAMESPACE kestrum:: DESTINATION ${KESTRUM_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kestrum-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum-config.cmake
  INSTALL_DESTINATION ${KESTRUM_CMAKE_DIR})
# Before 1.0 a minor version may change the interface: 0.9.x accepts 0.9 only.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/kestrum-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum-config-version.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindMediaInfoLib.cmake
  DESTINATION ${KESTRUM_CMAKE_DIR})

# pkg-config: the libraries are static, so what they use privately is part of
# the ordinary link line (no --static needed). The prefix is found from the
# .pc file's own folder, so an installation can be moved.
file(RELATIVE_PATH KESTRUM_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KESTRUM_PC_TO_PREFIX "${KESTRUM_PC_TO_PREFIX}")
set(KESTRUM_PC_REQUIRES "nlohmann_json >= 3.10, icu-i18n, icu-uc, fmt")
set(KESTRUM_PC_LIBS "-lmediainfo -lzen -lgif")
set(KESTRUM_PC_AUTOMATION_LIBS "")
if(WIN32)
  set(KESTRUM_PC_LIBS "${KESTRUM_PC_LIBS} -lz")
  set(KESTRUM_PC_AUTOMATION_LIBS "-lole32 -loleaut32 -luuid -luser32")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrum.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum.pc @ONLY)
set(_pc_files ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum.pc)
if(TARGET kestrum_automation)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrum-automation.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum-automation.pc @ONLY)
  list(APPEND _pc_files ${CMAKE_CURRENT_BINARY_DIR}/package/kestrum-automation.pc)
endif()
install(FILES ${_pc_files} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
