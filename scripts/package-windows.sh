#!/usr/bin/env bash
# Makes the Windows package from a Windows build folder (made by
# scripts/check-windows.sh): tavrel-<version>-windows-x86_64.zip with
# tavrel.exe, its console twin tavrel-cli.exe, the command-line tools, every
# DLL they load (found by reading their import tables, transitively: Qt, ICU,
# the C++ runtime), Qt's platform and style plugins, Qt's Chinese translation
# in translations/, a README for Windows users and the user guides in docs/
# (the draft templates and the sample drafts' media are compiled into the
# programs).
# Usage: scripts/package-windows.sh [build-dir] [output-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath "${1:-build-win}")
out=$(realpath -m "${2:-$dir}")
version=$(head -n1 VERSION | tr -d '[:space:]')
name="tavrel-$version-windows-x86_64"

# The SDK the build used: the prefix of the Qt package it found.
qt_dir=$(sed -n 's/^Qt6_DIR:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null)
sdk=${qt_dir%/lib/cmake/Qt6}
if [ -z "$qt_dir" ] || [ ! -f "$sdk/bin/Qt6Core.dll" ]; then
  echo "package-windows: $dir is not a Windows build folder (its Qt is not the Windows SDK's)" >&2
  exit 2
fi
objdump=x86_64-w64-mingw32-objdump
# Where the DLLs come from: the SDK, then the C++ runtime of the toolchain.
dll_dirs=("$sdk/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
translations=/usr/share/qt6/translations/qtbase_zh_CN.qm

stage="$dir/package/$name"
rm -rf "$dir/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"

cp "$dir/app/tavrel.exe" "$dir/app/tavrel-cli.exe" "$dir/app/tavrel-farm.exe" "$stage/"
for exe in "$dir"/tools/*.exe; do cp "$exe" "$stage/"; done
# The offscreen platform runs Tavrel without a desktop (checks, scripts).
cp "$sdk/plugins/platforms/qwindows.dll" "$sdk/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
cp "$sdk/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
if [ ! -f "$translations" ]; then
  echo "package-windows: $translations is missing (install qt6-translations-l10n)" >&2
  exit 2
fi
cp "$translations" "$stage/translations/"
# The README's words are the user guide's (scripts/package-readme.sh); the
# guides for users come along in docs/.
scripts/package-readme.sh "$version" | sed 's/$/\r/' >"$stage/README.txt"
mkdir -p "$stage/docs"
for guide in docs/users/*.md; do sed 's/$/\r/' "$guide" >"$stage/docs/$(basename "$guide")"; done

# Every DLL the programs and plugins import, transitively; system DLLs (not
# found in dll_dirs) stay the system's.
declare -A seen=()
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for d in "${dll_dirs[@]}"; do
      found=$(find "$d" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      if [ -n "$found" ]; then
        cp "$found" "$stage/"
        queue+=("$stage/$(basename "$found")")
        break
      fi
    done
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Debugging symbols stay in the build folder.
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$dir/package" && zip -q -r "$out/$name.zip" "$name")
echo "$out/$name.zip ($(du -h "$out/$name.zip" | cut -f1)): $(cd "$stage" && find . -type f | wc -l) files"
