#!/usr/bin/env bash
# Checks the toolkit as another project adopts it:
#  1. installs it from a configured build folder into a temporary prefix;
#  2. builds the consumer program (tests/consumer) with find_package(kestrum),
#     and once more from the pkg-config link line;
#  3. runs both with the source tree out of reach: in a private mount
#     namespace, an empty read-only folder is mounted over the checkout (the
#     build folder inside it included), and the script first makes sure a
#     file of the tree can no longer be read there;
#  4. configures the consumer with the toolkit added through add_subdirectory
#     and checks that the parent's default build holds the libraries and none
#     of the toolkit's programs, tests or benchmarks.
# Needs root (or unshare's user namespaces) for step 3. Used by CI after the
# test step, whose build folder it reuses.
# Usage: scripts/check-install.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=$(realpath "${1:-build}")
[ -f "$build/CMakeCache.txt" ] || { echo "no configured build folder at $build" >&2; exit 2; }
export CCACHE_BASEDIR="$src"

work=$(mktemp -d /tmp/kestrum-install.XXXXXX)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
prefix="$work/prefix"

echo "-- install into $prefix"
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kestrum kestrum_automation
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name libkestrum.a | head -n 1)")
libdir=${libdir#"$prefix"/}
for f in "$libdir/libkestrum.a" "$libdir/libkestrum_automation.a" include/kestrum/kestrum.hpp \
  include/kestrum/version.hpp include/kestrum/automation/jianying_controller.hpp \
  "$libdir/cmake/kestrum/kestrum-config.cmake" "$libdir/cmake/kestrum/kestrum-config-version.cmake" \
  "$libdir/pkgconfig/kestrum.pc" share/kestrum/assets/draft_content_template.json; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

echo "-- consumer with find_package(kestrum 0.9)"
cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-configure.log"
cmake --build "$work/consumer" -j "${JOBS:-$(nproc)}" >"$work/consumer-build.log" ||
  { cat "$work/consumer-build.log"; exit 1; }

echo "-- consumer with the pkg-config link line"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pkg-config --exists --print-errors kestrum kestrum-automation
[ "$(pkg-config --modversion kestrum)" = "$(cat VERSION)" ] ||
  { echo "kestrum.pc says version $(pkg-config --modversion kestrum), VERSION says $(cat VERSION)" >&2; exit 1; }
# shellcheck disable=SC2046
c++ -std=c++20 -O1 tests/consumer/main.cpp -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs kestrum-automation)

echo "-- running both with the source tree hidden"
# The hidden tree must not be reachable as anything the programs could use:
# the mount covers the checkout and the build folder inside it. The templates
# of the prefix are moved away too, so only the compiled-in copies remain.
mv "$prefix/share/kestrum" "$work/installed-share"
unshare --mount --propagation private bash -euo pipefail -c '
  src=$1; work=$2
  mount -t tmpfs -o ro,size=64k,mode=0555 kestrum-hidden "$src"
  cd /
  if [ -e "$src/VERSION" ] || [ -e "$src/kestrum/assets/draft_content_template.json" ]; then
    echo "the source tree is still reachable" >&2; exit 1
  fi
  echo "source tree hidden: $(ls -A "$src" | wc -l) entries visible in $src"
  "$work/consumer/kestrum_consumer" "$work/run-cmake"
  "$work/consumer-pc" "$work/run-pkg-config"
' hide "$src" "$work"

echo "-- consumer through add_subdirectory (configure only)"
cmake -S tests/consumer -B "$work/subdir" -G Ninja -DKESTRUM_SOURCE_DIR="$src" \
  >"$work/subdir-configure.log"
# Everything the parent's default build makes: the libraries and the consumer,
# no program, test or benchmark of the toolkit.
default_inputs=$(cd "$work/subdir" && ninja -t inputs all)
for lib in libkestrum.a libkestrum_automation.a; do
  echo "$default_inputs" | grep -q "/$lib\$" || { echo "the default build lacks $lib" >&2; exit 1; }
done
if echo "$default_inputs" | grep -E '(^|/)(tools|tests|bench|app)/' | grep -v 'tests/consumer/\|kestrum_consumer'; then
  echo "the parent's default build holds the toolkit's programs, tests or benchmarks" >&2; exit 1
fi
echo "install check: all passed"
