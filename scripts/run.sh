#!/usr/bin/env bash
# The main job: builds Tavrel and runs a whole batch export on Linux with the
# editor simulator standing in for 剪映 (scan, tick all, export, render
# monitor, output check), then quits. Three complete sample drafts authored by
# the toolkit (`build/tools/kestrum sample`) are written into
# build/demo/drafts, or into the folder given as the first argument; the
# "videos" are placeholder files written by the simulator. Without a display it
# runs under xvfb-run.
#
#   scripts/run.sh [DRAFTS_DIR] [more tavrel options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh main
scripts/build.sh build -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=OFF >/dev/null

demo="$(pwd)/build/demo"
drafts="$demo/drafts"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  drafts=$(realpath -m "$1")
  shift
else
  rm -rf "$drafts"
fi
output="$demo/output"
rm -rf "$output"
mkdir -p "$drafts" "$output"

echo "Sample drafts authored by the toolkit (kestrum sample) in $drafts:"
build/tools/kestrum sample --drafts "$drafts" --count 3 --name "样片 sample"
# The simulator launches the editor when asked to start a file of this name.
printf 'placeholder for the editor program (simulator mode)\n' > "$demo/JianyingPro.exe"

echo "Tavrel with the editor SIMULATOR (no real 剪映): output in $output"
args=(--simulator --auto-run --drafts "$drafts" --export "$output" --jianying "$demo/JianyingPro.exe" "$@")
# Tavrel's exit code (0 all exported, 1 some failed, 2 not started, 130
# stopped) is the script's, after the output folder has been listed.
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a build/app/tavrel "${args[@]}" || status=$?
else
  build/app/tavrel "${args[@]}" || status=$?
fi
echo "Output folder after the run:"
find "$output" -type f -printf '  %P (%s bytes)\n' | sort
echo "tavrel exit code: $status"
exit "$status"
