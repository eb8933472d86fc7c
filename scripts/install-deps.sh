#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent and quiet: when
# everything is present already it changes nothing and needs no network.
#
# Usage: scripts/install-deps.sh [main|all]
#   main  what the main job (scripts/run.sh) needs: the build tools, the
#         toolkit's and Tavrel's libraries, Xvfb and a CJK font;
#   all   (default) also what the tests add: GoogleTest, Google Benchmark,
#         clang (fuzzing), Python (comparison scripts), PostgreSQL's server
#         (the farm's tests start throwaway ones), an emoji font, and
#         mingw-w64, Wine's headers, debootstrap and zip for the Windows
#         cross-build, its tests and its package. Wine itself is Wine 10 from
#         a Debian 13 root that scripts/wine10-root.sh makes (1.5 GB in a
#         cache folder).
set -euo pipefail

MAIN_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  nlohmann-json3-dev libmediainfo-dev libgif-dev libicu-dev libfmt-dev
  libminizip-dev libpugixml-dev libpq-dev
  qt6-base-dev qt6-translations-l10n libcli11-dev
  xvfb xauth fonts-noto-cjk
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 postgresql
  fonts-noto-color-emoji
  g++-mingw-w64-x86-64 libwine-dev debootstrap zip unzip
)

case "${1:-all}" in
  main) PACKAGES=("${MAIN_PACKAGES[@]}") ;;
  all) PACKAGES=("${MAIN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [main|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
