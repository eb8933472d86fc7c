#!/usr/bin/env bash
# The main job: builds Tavrel and runs a whole batch export on Linux with the
# editor simulator standing in for 剪映 (scan, tick all, export, render
# monitor, output check), then quits. The sample drafts are made from the
# toolkit's draft templates; the "videos" are placeholder files written by the
# simulator. Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=OFF >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel_demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drafts" "$work/output" "$work/config"
for name in "片头 Opening" "Product tour" "Customer story"; do
  mkdir -p "$work/drafts/$name"
  cp kestrum/assets/draft_content_template.json "$work/drafts/$name/draft_content.json"
  cp kestrum/assets/draft_meta_info.json "$work/drafts/$name/draft_meta_info.json"
done
# The simulator launches the editor when asked to start a file of this name.
printf 'placeholder for the editor program (simulator mode)\n' > "$work/JianyingPro.exe"

echo "Tavrel with the editor SIMULATOR (no real 剪映): drafts in $work/drafts, output in $work/output"
args=(--simulator --auto-run --drafts "$work/drafts" --export "$work/output" --jianying "$work/JianyingPro.exe" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a build/app/tavrel "${args[@]}"
else
  build/app/tavrel "${args[@]}"
fi
echo "Output folder after the run:"
find "$work/output" -type f -printf '  %P (%s bytes)\n' | sort
