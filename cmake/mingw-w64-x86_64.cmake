# Cross-compiling the whole project for 64-bit Windows with Debian's mingw-w64
# (posix thread model, the one the SDK's libraries were built with), against
# the prebuilt SDK of Qt, ICU, MediaInfoLib, giflib and {fmt}
# (see cmake/win-sdk.cmake for where it comes from). Usage:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/check-windows.sh does this, runs the tests under Wine and can package.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRUM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRUM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRUM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRUM_MINGW_TRIPLET}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/win-sdk.cmake)
# try_compile projects read this file again: hand them the SDK's folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRUM_WIN_SDK)

# Headers, libraries and CMake packages come from the SDK and the toolchain's
# Windows folder only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH ${KESTRUM_WIN_SDK} /usr/${KESTRUM_MINGW_TRIPLET})
set(CMAKE_PREFIX_PATH ${KESTRUM_WIN_SDK})
set(ICU_ROOT ${KESTRUM_WIN_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Optimised, but lightly: the cross-build compiles on small CI machines, and
# the tool spends its time waiting for the editor, not computing.
set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_C_FLAGS_RELEASE "-O1 -DNDEBUG" CACHE STRING "Flags of Release builds")

# Qt's code generators (moc, uic, rcc) are the host's, of the same version.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt prefix")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt CMake packages")

# Programs use the C++ runtime's DLLs (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1), the same ones the SDK's Qt uses, so that one runtime
# serves the whole process; they are shipped beside the programs.
set(KESTRUM_MINGW_RUNTIME_DIRS
    /usr/lib/gcc/${KESTRUM_MINGW_TRIPLET}/12-posix /usr/${KESTRUM_MINGW_TRIPLET}/lib)
