#!/usr/bin/env bash
# Makes the pictures of the README and the guides with the programs of a build
# folder, so that they follow the code:
#   sample-timeline.png  a sample draft (kestrum sample) as kestrum timeline
#                        draws it;
#   tavrel-window.png    Tavrel's window in the middle of a batch of three
#                        sample drafts on the editor simulator, under Xvfb;
#   mend-dialog.png      the window's dialog "检查剪映界面" after a check on a
#                        simulated editor whose export path label was renamed,
#                        taken by the dialog's test (a build with tests; left
#                        as it is without one);
#   pipeline.png         a table of data → kestrum fill → drafts → Tavrel (one
#                        PC or a farm) → videos, with the two pictures above
#                        as its middle steps;
#   farm-window.png      the window of a farm worker (tavrel --farm) beside two
#                        headless workers, on a throwaway PostgreSQL server
#                        (left out with PICTURES_FARM=0, or when PostgreSQL's
#                        server programs are missing).
# The pictures are reduced to a palette of colours to stay small. Tavrel runs
# from a copy in a scratch folder, so its settings and logs land there and the
# build folder's own settings stay as they were.
#
#   scripts/make-pictures.sh [BUILD_DIR] [OUT_DIR]    (default build, docs/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-docs/pictures}")
for program in "$build/tools/kestrum" "$build/app/tavrel"; do
  [ -x "$program" ] || { echo "make-pictures: $program is missing (build first)" >&2; exit 2; }
done
mkdir -p "$out"
work=$(mktemp -d /tmp/kestrum-pictures-XXXXXX)
chmod 755 "$work"
pids=()
pg=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pg" ]; then scripts/pg-throwaway.sh stop "$pg" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A palette of at most N colours, no dithering, no metadata.
shrink() { convert "$1" -strip +dither -colors "$2" "PNG8:$3"; }

# Waits up to $2 seconds for the pattern $1 in the file $3.
wait_for_line() {
  local pattern=$1 seconds=$2 file=$3
  for _ in $(seq 1 $((seconds * 4))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.25
  done
  echo "make-pictures: no line '$pattern' in $file after $seconds s:" >&2
  tail -n 20 "$file" >&2 || true
  return 1
}

# --- the timeline of a sample draft ---
draft=$("$build/tools/kestrum" sample --drafts "$work/timeline-drafts" --name "样片 sample" | tail -n 1)
"$build/tools/kestrum" timeline "$draft" -o "$work/timeline.png"
shrink "$work/timeline.png" 48 "$out/sample-timeline.png"
echo "make-pictures: $out/sample-timeline.png ($(stat -c %s "$out/sample-timeline.png") bytes)"

# --- a display of our own ---
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 40); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.25; done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "make-pictures: Xvfb :$n did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$n"
unset WAYLAND_DISPLAY

# The screen is black around the window; the window is what is left after trimming.
screenshot() { xwd -root -silent -display "$DISPLAY" | convert xwd:- -trim +repage "$1"; }

# Tavrel from a copy of its own, so that config/ is made beside the copy.
mkdir -p "$work/app"
cp "$build/app/tavrel" "$work/app/tavrel"
printf 'placeholder for the editor program (simulator mode)\n' >"$work/JianyingPro.exe"

# --- Tavrel's window in the middle of a batch ---
"$build/tools/kestrum" sample --drafts "$work/batch" --count 3 --name "样片 sample" >/dev/null
mkdir -p "$work/output"
TAVREL_SIMULATOR_SPEED=2 "$work/app/tavrel" --simulator --auto-run --pacing adaptive \
  --drafts "$work/batch" --export "$work/output" --jianying "$work/JianyingPro.exe" \
  >"$work/tavrel.log" 2>&1 &
tavrel=$!
pids+=($tavrel)
# The first draft exported, the second one under way.
wait_for_line '开始处理【2/3】' 180 "$work/tavrel.log"
sleep 4
screenshot "$work/window.png"
shrink "$work/window.png" 64 "$out/tavrel-window.png"
echo "make-pictures: $out/tavrel-window.png ($(stat -c %s "$out/tavrel-window.png") bytes)"
# The batch ends by itself; the run's exit code says whether it went well.
status=0
wait "$tavrel" || status=$?
pids=("${pids[@]/$tavrel/}")
if [ "$status" -ne 0 ]; then
  echo "make-pictures: the batch behind the picture ended with exit code $status" >&2
  tail -n 20 "$work/tavrel.log" >&2
  exit 1
fi

# --- the editor check's dialog, after a check that found a change ---
# Its test drives the dialog on the simulator and grabs it once the check
# has ended.
dialog_test="$build/tests/app/tavrel_editor_check_dialog_test"
if [ -x "$dialog_test" ]; then
  mkdir -p "$work/mend"
  TAVREL_PICTURES_DIR="$work/mend" "$dialog_test" the_check_mends_the_profile_for_an_updated_editor \
    >"$work/mend.log" 2>&1 || { echo "make-pictures: the dialog's test failed:" >&2; tail -n 20 "$work/mend.log" >&2; exit 1; }
  shrink "$work/mend/mend-dialog.png" 48 "$out/mend-dialog.png"
  echo "make-pictures: $out/mend-dialog.png ($(stat -c %s "$out/mend-dialog.png") bytes)"
else
  echo "make-pictures: mend-dialog.png left as it is ($dialog_test is missing: build with tests)"
fi

# --- the pipeline, with the two pictures above as its middle steps ---
font=$(fc-match -f '%{file}' 'Noto Sans CJK SC' 2>/dev/null || true)
pipe=(convert -size 1000x200 xc:white -font "${font:-DejaVu-Sans}" -fill '#222' -stroke none)
# Boxes for the two ends, arrows between the steps.
pipe+=(-fill '#eef3fb' -stroke '#4a6fa5' -strokewidth 2
  -draw 'roundrectangle 10,40 170,160 10,10' -draw 'roundrectangle 830,40 990,160 10,10'
  -stroke '#4a6fa5' -strokewidth 3
  -draw 'line 175,100 255,100' -draw 'polygon 255,93 268,100 255,107'
  -draw 'line 445,100 525,100' -draw 'polygon 525,93 538,100 525,107'
  -draw 'line 735,100 815,100' -draw 'polygon 815,93 828,100 815,107'
  -stroke none -fill '#222' -pointsize 17
  -annotate +28+80 '数据表 · data' -annotate +850+80 '视频 · videos'
  -pointsize 13
  -annotate +28+108 'CSV · XLSX · ODS' -annotate +28+128 'JSON · a recipe'
  -annotate +850+108 'MP4, one a draft,' -annotate +850+128 'and a report'
  -annotate +180+88 'kestrum fill' -annotate +180+122 'kestrum build'
  -annotate +452+88 'Tavrel' -annotate +748+88 'export'
  -annotate +290+190 'drafts (kestrum timeline)' -annotate +555+190 'one PC, or a farm (PostgreSQL)')
"${pipe[@]}" "$work/pipeline-frame.png"
convert "$work/timeline.png" -resize 170x130 "$work/pipeline-draft.png"
convert "$work/window.png" -resize 180x130 "$work/pipeline-window.png"
convert "$work/pipeline-frame.png" \
  "$work/pipeline-draft.png" -gravity northwest -geometry +272+40 -composite \
  "$work/pipeline-window.png" -gravity northwest -geometry +545+40 -composite \
  "$work/pipeline.png"
shrink "$work/pipeline.png" 64 "$out/pipeline.png"
echo "make-pictures: $out/pipeline.png ($(stat -c %s "$out/pipeline.png") bytes)"

# --- a farm worker's window ---
have_pg=0
for v in 17 16 15 14 13; do [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ] && have_pg=1; done
if [ "${PICTURES_FARM:-1}" = 0 ] || [ "$have_pg" = 0 ] || [ ! -x "$build/app/tavrel-farm" ]; then
  echo "make-pictures: farm-window.png left as it is (PICTURES_FARM=0, or no PostgreSQL server programs)"
  exit 0
fi
pg="$work/pg"
url=$(scripts/pg-throwaway.sh start "$pg")
PGPASSWORD=$(cat "$pg/password")
export PGPASSWORD
"$build/tools/kestrum" sample --drafts "$work/shared-drafts" --count 12 --name "农场 farm" >/dev/null
mkdir -p "$work/shared-output"
"$build/app/tavrel-farm" init "$url" >/dev/null
"$build/app/tavrel-farm" submit "$url" --drafts "$work/shared-drafts" --output "$work/shared-output" >/dev/null
for name in pc-2 pc-3; do
  mkdir -p "$work/$name"
  TAVREL_SIMULATOR_SPEED=2 "$work/app/tavrel" --headless --simulator --pacing adaptive \
    --farm "$url" --worker-name "$name" --drafts "$work/$name" >"$work/$name.log" 2>&1 &
  pids+=($!)
done
mkdir -p "$work/pc-1"
TAVREL_SIMULATOR_SPEED=2 "$work/app/tavrel" --simulator --pacing adaptive \
  --farm "$url" --worker-name pc-1 --drafts "$work/pc-1" >"$work/pc-1.log" 2>&1 &
pids+=($!)
# Some jobs done by every worker, the window's table refreshed (every 5 s).
for _ in $(seq 1 120); do
  done_jobs=$("$build/app/tavrel-farm" status "$url" --json 2>/dev/null |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["jobs"].get("done", 0))' 2>/dev/null || echo 0)
  [ "$done_jobs" -ge 4 ] && break
  sleep 1
done
sleep 6
screenshot "$work/farm.png"
shrink "$work/farm.png" 64 "$out/farm-window.png"
echo "make-pictures: $out/farm-window.png ($(stat -c %s "$out/farm-window.png") bytes)"
