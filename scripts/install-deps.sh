#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent and quiet:
# when everything is present already it changes nothing and needs no network.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  nlohmann-json3-dev libmediainfo-dev libgif-dev libicu-dev libfmt-dev
  qt6-base-dev qt6-translations-l10n libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3
  xvfb xauth fonts-noto-cjk fonts-noto-color-emoji
  g++-mingw-w64-x86-64 wine wine64 libwine-dev zip unzip
)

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
