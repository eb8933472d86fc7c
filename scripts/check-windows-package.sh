#!/usr/bin/env bash
# The unpacked Windows package as a user runs it, under Wine (called by
# scripts/check-windows.sh with the source tree and the build folder already
# hidden, WINEPREFIX set, and wine-run.sh copied beside the package):
#   1. tavrel.exe --version names the project's version, and the package's
#      README lists every program in it;
#   2. kestrum.exe sample makes three complete drafts whose media all lie
#      inside the drafts folder;
#   3. the simulator rehearsal without any editor program, from a batch file
#      run by cmd, the way a script or the Task Scheduler starts it:
#      tavrel-cli.exe --headless, its log and its exit code seen by cmd.
# The window itself (tavrel.exe --auto-run, no -platform option, FreeType
# chosen under Wine) runs in scripts/check-windows-standin.sh, driving the
# editor stand-in through UI Automation.
# Usage: scripts/check-windows-package.sh OUTSIDE VERSION
set -euo pipefail
outside=$1
version=$2
bin="$outside/tavrel-$version-windows-x86_64"
run() { KESTRUM_WINE_TIMEOUT=300 KESTRUM_WINEPATH= "$outside/wine-run.sh" "$@"; }
work="$outside/work"
drafts="$work/剪映 草稿"
mkdir -p "$work"
cd "$bin"

run ./tavrel.exe --version >"$work/version.txt" 2>"$work/version.err" ||
  { cat "$work/version.txt" "$work/version.err"; exit 1; }
shown=$(tr -d '\r' <"$work/version.txt")
if [ "$shown" != "Tavrel $version" ]; then
  echo "check-windows: tavrel.exe --version from the package printed '$shown', not 'Tavrel $version'" >&2
  exit 1
fi
echo "unpacked tavrel.exe --version: $shown"

# The package's README names every program it holds.
for exe in *.exe; do
  grep -q "^- $exe:" README.txt ||
    { echo "check-windows: the package's README.txt does not list $exe" >&2; exit 1; }
done

win_drafts=$(winepath -w "$drafts")
run ./kestrum.exe sample --drafts "$win_drafts" --count 3 --name "样片 sample" \
  >"$work/sample.log" 2>&1 || { cat "$work/sample.log"; exit 1; }
# Every draft complete, every medium it names inside the drafts folder and there.
python3 - "$drafts" "$win_drafts" <<'PY'
import json, os, sys
drafts, win_drafts = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(drafts))
assert names == ["样片 sample-1", "样片 sample-2", "样片 sample-3"], names
for name in names:
    folder = os.path.join(drafts, name)
    for f in ("draft_content.json", "draft_meta_info.json"):
        assert os.path.isfile(os.path.join(folder, f)), (name, f)
    content = json.load(open(os.path.join(folder, "draft_content.json"), encoding="utf-8"))
    paths = [m["path"] for group in ("videos", "audios") for m in content["materials"][group]]
    assert len(paths) == 6, (name, paths)
    for p in paths:
        assert p.lower().startswith(win_drafts.lower() + "\\"), (name, p)
        unix = os.path.join(drafts, *p[len(win_drafts) + 1:].split("\\"))
        assert os.path.isfile(unix) and os.path.getsize(unix) > 0, (name, p)
print(f"kestrum.exe sample: {len(names)} complete drafts, media inside the drafts folder")
PY

# The rehearsal from a batch file: cmd shows the log and the exit code.
output="$work/导出 输出"
mkdir -p "$output"
printf '@echo off\r\ntavrel-cli.exe --headless --simulator --drafts "%%~1" --export "%%~2"\r\necho tavrel-cli exit code: %%ERRORLEVEL%%\r\n' \
  >"$work/rehearse.bat"
# The simulator ten times as quick: what is checked here is cmd, the log and
# the exit code, not the editor's timing.
TAVREL_SIMULATOR_SPEED=10 run cmd /c "$(winepath -w "$work/rehearse.bat")" "$win_drafts" "$(winepath -w "$output")" \
  >"$work/rehearse.log" 2>&1 || { cat "$work/rehearse.log"; exit 1; }
tr -d '\r' <"$work/rehearse.log" >"$work/rehearse.txt"
made=$(find "$output" -type f -name '*.mp4' | wc -l)
if [ "$made" -ne 3 ] || ! grep -q '^tavrel-cli exit code: 0$' "$work/rehearse.txt" \
   || ! grep -q '✅ 成功: 3 个' "$work/rehearse.txt" \
   || ! grep -q '找到 3/3 个有效视频' "$work/rehearse.txt" \
   || grep -q '未找到剪映程序' "$work/rehearse.txt"; then
  cat "$work/rehearse.txt"
  echo "check-windows: the rehearsal through tavrel-cli.exe found $made of 3 outputs" >&2
  exit 1
fi
echo "tavrel-cli.exe --headless --simulator from cmd, no editor program: 3 drafts exported; cmd saw:"
grep -E '成功: 3 个|找到 3/3|tavrel-cli exit code' "$work/rehearse.txt" | sed 's/^/  /'
