#!/usr/bin/env bash
# Writes the README.txt of the Windows package to standard output: the header
# in packaging/windows/README.txt with the version filled in and, in place of
# its line @GUIDE@, every block of docs/users/windows.md marked
# "```text package-readme", in order. The package and the guide thus say the
# same words; there is no second copy to drift. Line ends are LF here;
# scripts/package-windows.sh makes them CR LF.
# Usage: scripts/package-readme.sh VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:?usage: scripts/package-readme.sh VERSION}
guide=docs/users/windows.md
blocks=$(awk '
  /^```text package-readme[[:space:]]*$/ { inside = 1; if (n++) print ""; next }
  inside && /^```[[:space:]]*$/ { inside = 0; next }
  inside { print }
  END { if (inside) exit 3 }' "$guide") ||
  { echo "package-readme: an unclosed package-readme block in $guide" >&2; exit 1; }
if [ -z "$blocks" ]; then
  echo "package-readme: $guide has no block marked package-readme" >&2
  exit 1
fi
if ! grep -qx '@GUIDE@' packaging/windows/README.txt; then
  echo "package-readme: packaging/windows/README.txt has no line @GUIDE@" >&2
  exit 1
fi
while IFS= read -r line; do
  if [ "$line" = "@GUIDE@" ]; then
    printf '%s\n' "$blocks"
  else
    printf '%s\n' "${line//@VERSION@/$version}"
  fi
done <packaging/windows/README.txt
