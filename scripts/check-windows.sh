#!/usr/bin/env bash
# Cross-builds the Windows side (the platform layer's Windows backend and every
# toolkit part that needs no Linux-only library) with mingw-w64 and runs its
# tests under Wine. Used by CI; needs the packages of scripts/install-deps.sh.
# Usage: scripts/check-windows.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
export CCACHE_BASEDIR="$(pwd)"

mkdir -p "$dir"
cmake -S kestrum/automation/win -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" >"$dir/configure.log"
grep -E "Not built for Windows" "$dir/configure.log" || true
cmake --build "$dir" -j "${JOBS:-$(nproc)}"

# Wine: a prefix of this build's own, no debug output, no debugger, no display.
export WINEPREFIX="$(cd "$dir" && pwd)/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY

stop_wine() { timeout 30 wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  timeout 300 wine wineboot --init >"$dir/wineboot.log" 2>&1
  # The null graphics driver: windows exist and take input, nothing is shown.
  timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$dir/wineboot.log" 2>&1
  timeout 60 wineserver -w
fi
# A wineserver that outlives the tests, and Wine's services started now, with
# their output going to a file: started by the first test instead, they would
# keep ctest's output open after it ends.
timeout 30 wineserver -p >/dev/null 2>&1 </dev/null || true
timeout 120 wine wineboot >>"$dir/wineboot.log" 2>&1 </dev/null

ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300
