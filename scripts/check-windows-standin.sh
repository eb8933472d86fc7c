#!/usr/bin/env bash
# Whole runs through the real Windows backend under Wine 10, against the
# editor stand-in: the editor simulator shown as real windows (a Qt program,
# app/standin/), copied as JianyingPro.exe into a folder of its own with the
# package's DLLs. Nothing here runs with --simulator: Tavrel finds the
# stand-in's process, starts it, finds its window among the desktop's, walks
# its tree through UI Automation, clicks by input and watches the render as it
# would the editor's. Called by scripts/check-windows.sh with the source tree
# and the build folder hidden, WINEPREFIX set, a virtual display and
# wine-run.sh copied beside the package.
#   1. tavrel-cli.exe --headless exports three sample drafts (Chinese names,
#      spaces) with adaptive pacing; the stand-in opens a completion window
#      after each export, which the closer closes;
#   2. the stand-in killed in the middle of a render: the run starts it again
#      and exports the draft on the retry;
#   3. tavrel.exe --auto-run (the window) exports the same batch;
#   4. --inspect-editor and --check-editor --walk on today's stand-in (exit 0),
#      on a stand-in of another editor version (exit 1, each changed key named,
#      a suggested profile), and the batch with the suggested profile.
# Every run's log must name the stand-in's own process id in its launch line
# and must not mention the simulator.
# Usage: scripts/check-windows-standin.sh OUTSIDE VERSION STANDIN_EXE
set -euo pipefail
outside=$1
version=$2
standin=$3
bin="$outside/tavrel-$version-windows-x86_64"
work="$outside/standin-work"
run() { KESTRUM_WINE_TIMEOUT="${wine_timeout:-900}" KESTRUM_WINEPATH= "$outside/wine-run.sh" "$@"; }
win() { winepath -w "$1"; }
fail() {
  echo "check-windows-standin: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"

# The editor's folder: the stand-in under the editor's program name, with the
# package's DLLs and plug-ins beside it (nothing else on the DLL path).
editor="$work/剪映 程序"
mkdir -p "$editor"
cp "$standin" "$editor/JianyingPro.exe"
cp "$bin"/*.dll "$editor/"
cp -r "$bin/platforms" "$bin/styles" "$editor/"

drafts="$work/剪映 草稿"
one="$work/单个 草稿"
mkdir -p "$drafts" "$one"
(cd "$bin" && run ./kestrum.exe sample --drafts "$(win "$drafts")" --count 3 --name "样片 sample") \
  >"$work/sample.log" 2>&1 || { cat "$work/sample.log"; fail "kestrum.exe sample"; }
(cd "$bin" && run ./kestrum.exe sample --drafts "$(win "$one")" --count 1 --name "重试 retry") \
  >>"$work/sample.log" 2>&1 || { cat "$work/sample.log"; fail "kestrum.exe sample"; }

export TAVREL_SIMULATOR_SPEED=10 TAVREL_STANDIN_COMPLETION=导出完成
standin_env() {  # $1: drafts folder, $2: a name for this run's files
  export TAVREL_STANDIN_DRAFTS TAVREL_STANDIN_EXPORTS TAVREL_STANDIN_LOG
  TAVREL_STANDIN_DRAFTS=$(win "$1")
  mkdir -p "$work/$2-exports"
  TAVREL_STANDIN_EXPORTS=$(win "$work/$2-exports")
  TAVREL_STANDIN_LOG=$(win "$work/$2-standin.log")
}

# The run's log names the stand-in's process: the pid the stand-in itself
# wrote, never the simulator's; and the simulator is not mentioned.
through_standin() {  # $1: run log, $2: stand-in log
  local pids
  pids=$(sed -n 's/^editor stand-in: process \([0-9]*\),.*/\1/p' "$2")
  [ -n "$pids" ] || fail "the stand-in of $1 never started"
  for pid in $pids; do
    grep -q "剪映进程：JianyingPro.exe（进程号 $pid）" "$1" ||
      { cat "$1"; fail "$1 does not name the stand-in's process $pid in a launch line"; }
  done
  if grep -q '模拟器' "$1"; then cat "$1"; fail "$1 went through the simulator"; fi
  echo "  $(basename "$1"): through the stand-in, process(es) $(echo $pids | tr ' ' ',')"
}

videos() { find "$1" -type f -name '*.mp4' | wc -l; }

# A run leaves the editor running, as a user's does; the next run starts from
# an editor of its own.
start_standin() {  # the stand-in started by hand, as a user starts the editor
  (cd "$editor" && run ./JianyingPro.exe >/dev/null 2>&1) &
  for _ in $(seq 300); do
    grep -q 'JianyingPro.exe started' "$work/$1-standin.log" 2>/dev/null && break
    sleep 0.2
  done
  sleep 2  # its home page
}
stop_standin() {
  run taskkill /F /IM JianyingPro.exe >/dev/null 2>&1 || true
  wait || true
}

# 1. The headless batch.
standin_env "$drafts" batch
out="$work/批量 输出"
mkdir -p "$out"
status=0
(cd "$bin" && run ./tavrel-cli.exe --headless --pacing adaptive --drafts "$(win "$drafts")" \
   --export "$(win "$out")" --jianying "$(win "$editor/JianyingPro.exe")") >"$work/batch.log" 2>&1 || status=$?
tr -d '\r' <"$work/batch.log" >"$work/batch.txt"
if [ "$status" -ne 0 ] || [ "$(videos "$out")" -ne 3 ] || ! grep -q '✅ 成功: 3 个' "$work/batch.txt" \
   || ! grep -q '找到 3/3 个有效视频' "$work/batch.txt" || ! grep -q "已点击'关闭'按钮" "$work/batch.txt"; then
  cat "$work/batch.txt"
  fail "the headless batch through the stand-in: exit $status, $(videos "$out") of 3 videos"
fi
echo "tavrel-cli.exe --headless through the stand-in: 3 drafts exported, the completion window closed:"
through_standin "$work/batch.txt" "$work/batch-standin.log"

# 2. The stand-in killed in the middle of a render.
stop_standin
standin_env "$one" killed
out="$work/重试 输出"
mkdir -p "$out"
(
  # The first export's file growing: the render is under way.
  for _ in $(seq 600); do
    if [ -n "$(find "$work/killed-exports" -name '*.mp4' -size +0 2>/dev/null)" ]; then
      run taskkill /F /IM JianyingPro.exe >"$work/taskkill.log" 2>&1 || true
      exit 0
    fi
    sleep 0.2
  done
) &
killer=$!
status=0
(cd "$bin" && run ./tavrel-cli.exe --headless --pacing adaptive --drafts "$(win "$one")" \
   --export "$(win "$out")" --jianying "$(win "$editor/JianyingPro.exe")") >"$work/killed.log" 2>&1 || status=$?
wait "$killer" || true
tr -d '\r' <"$work/killed.log" >"$work/killed.txt"
if [ "$status" -ne 0 ] || [ "$(videos "$out")" -ne 1 ] || ! grep -q '✅ 成功: 1 个' "$work/killed.txt" \
   || ! grep -q '剪映已重新启动并回到首页' "$work/killed.txt" \
   || [ "$(grep -c '^editor stand-in: process' "$work/killed-standin.log")" -lt 2 ]; then
  cat "$work/killed.txt" "$work/taskkill.log" 2>/dev/null
  fail "the run with the stand-in killed mid-render: exit $status, $(videos "$out") of 1 video"
fi
echo "the stand-in killed mid-render: started again through the process listing and the launcher, the draft exported on the retry:"
through_standin "$work/killed.txt" "$work/killed-standin.log"

# 3. The window, the same batch.
stop_standin
standin_env "$drafts" window
out="$work/窗口 输出"
mkdir -p "$out"
status=0
(cd "$bin" && run ./tavrel.exe --auto-run --pacing adaptive --drafts "$(win "$drafts")" \
   --export "$(win "$out")" --jianying "$(win "$editor/JianyingPro.exe")") >"$work/window.log" 2>&1 || status=$?
tr -d '\r' <"$work/window.log" >"$work/window.txt"
if [ "$status" -ne 0 ] || [ "$(videos "$out")" -ne 3 ] || ! grep -q '找到 3/3 个有效视频' "$work/window.txt"; then
  cat "$work/window.txt"
  fail "tavrel.exe --auto-run through the stand-in: exit $status, $(videos "$out") of 3 videos"
fi
echo "tavrel.exe --auto-run (the window) through the stand-in: 3 drafts exported"
through_standin "$work/window.txt" "$work/window-standin.log"

# 4. The editor tools on a running stand-in: today's, then another version.
tool() {  # $1: expected exit code, $2: log name, then the arguments
  local want=$1 log=$2 got=0
  shift 2
  (cd "$bin" && run ./tavrel-cli.exe "$@") >"$work/$log" 2>&1 || got=$?
  tr -d '\r' <"$work/$log" >"$work/$log.txt"
  [ "$got" -eq "$want" ] || { cat "$work/$log.txt"; fail "tavrel-cli.exe $* exited with $got, not $want"; }
}
stop_standin
draft=$(ls "$one" | head -n1)
standin_env "$one" today
start_standin today
tool 0 inspect.log --inspect-editor "$(win "$work/tree.json")" --drafts "$(win "$one")"
tool 0 check.log --check-editor --walk "$draft" --pacing adaptive --drafts "$(win "$one")"
stop_standin
# Every walked step proved by its click (the OK and success buttons are left
# to a test export, which the report says).
grep -q '走查的每一步都相符' "$work/check.log.txt" || { cat "$work/check.log.txt"; fail "--check-editor on today's stand-in"; }
grep -q '"class_name": "HomePage_QMLTYPE_0"' "$work/tree.json" && grep -q "HomePageDraftTitle:$draft" "$work/tree.json" ||
  { head -c 4000 "$work/tree.json"; fail "--inspect-editor did not dump the stand-in's home page"; }
echo "--inspect-editor through UI Automation: $(grep -c '"type"' "$work/tree.json") controls; --check-editor --walk on today's stand-in: every step proved by its click"

# Another version of the editor: the export path label renamed, the draft
# tiles' content one level deeper.
printf '{"version": "9.9.0", "rename": {"ExportPath": "ExportFilePath"}, "nest": ["HomePageDraftItem"]}\n' \
  >"$work/variant.json"
export TAVREL_SIMULATOR_VARIANT
TAVREL_SIMULATOR_VARIANT=$(win "$work/variant.json")
standin_env "$one" updated
start_standin updated
tool 1 updated.log --check-editor --walk "$draft" --pacing adaptive --drafts "$(win "$one")" \
  --suggest-profile "$(win "$work/suggested.json")"
stop_standin
for key in export.path_label home.draft_title_prefix; do
  grep -q "需要修改的键：.*$key" "$work/updated.log.txt" ||
    { cat "$work/updated.log.txt"; fail "--check-editor on the updated stand-in did not name $key"; }
done
echo "--check-editor --walk on an updated stand-in: $(grep '需要修改的键' "$work/updated.log.txt")"
standin_env "$one" mended
out="$work/修正 输出"
mkdir -p "$out"
status=0
(cd "$bin" && run ./tavrel-cli.exe --headless --pacing adaptive --editor-profile "$(win "$work/suggested.json")" \
   --drafts "$(win "$one")" --export "$(win "$out")" --jianying "$(win "$editor/JianyingPro.exe")") \
  >"$work/mended.log" 2>&1 || status=$?
tr -d '\r' <"$work/mended.log" >"$work/mended.txt"
if [ "$status" -ne 0 ] || [ "$(videos "$out")" -ne 1 ]; then
  cat "$work/mended.txt"
  fail "the batch with the suggested profile on the updated stand-in: exit $status"
fi
echo "the batch with the suggested profile on the updated stand-in: exported"
through_standin "$work/mended.txt" "$work/mended-standin.log"
stop_standin
unset TAVREL_SIMULATOR_VARIANT
