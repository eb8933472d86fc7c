#!/usr/bin/env bash
# The Windows side in one go: cross-builds the whole project (toolkit,
# automation with the Windows backend, tools, Tavrel, every test suite) with
# mingw-w64 against the SDK in ../shared/win-sdk (see cmake/win-sdk.cmake),
# runs the tests under Wine 10 (from the Debian 13 root of
# scripts/wine10-root.sh, made or reused here) on a virtual X display, runs
# Tavrel end to end on the editor simulator over three sample drafts written
# by the Windows build, then makes the Windows package and runs it unpacked in
# an empty folder with nothing else on the DLL search path. Used by CI; needs
# the packages of scripts/install-deps.sh and root (for the Wine 10 root).
# Usage: scripts/check-windows.sh [build-dir]
#   WINE_TESTS="a b" build and run only these test programs (default: every
#                    test program of the build)
#   SKIP_PACKAGE=1   stop after the tests and the end-to-end run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=$(realpath -m "${1:-build-win}")
jobs=${JOBS:-$(nproc)}
export CCACHE_BASEDIR="$root"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

step_start=$(date +%s)
step() {
  local now
  now=$(date +%s)
  [ -n "${step_name:-}" ] && echo "   ($step_name: $((now - step_start)) s)"
  step_name=$1
  step_start=$now
  echo "== windows: $1"
}

if [ -z "${KESTRUM_CHECK_WINDOWS_BUILT:-}" ]; then
  if [ -z "${KESTRUM_WIN_SDK:-}" ]; then
    archive=${KESTRUM_WIN_SDK_ARCHIVE:-$root/../shared/win-sdk/win-sdk-x86_64-mingw.tar.xz}
    if [ ! -f "$archive" ]; then
      echo "check-windows: the Windows SDK archive is missing: $archive" >&2
      echo "  The Windows build needs the prebuilt mingw-w64 SDK (win-sdk-x86_64-mingw.tar.xz)" >&2
      echo "  in ../shared/win-sdk beside the repository; set KESTRUM_WIN_SDK_ARCHIVE to it," >&2
      echo "  or KESTRUM_WIN_SDK to an unpacked copy." >&2
      exit 2
    fi
  fi

  step "configure (unpacks the SDK once into the cache)"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKESTRUM_BUILD_TESTS=ON -DKESTRUM_BUILD_BENCH=OFF -DKESTRUM_BUILD_APP=ON >"$dir/configure.log"

  # Every test program runs under Wine 10. What Wine or Windows itself cannot
  # do is skipped inside the tests, case by case, with the reason: symbolic
  # links (Windows needs a privilege for them), file names Windows cannot hold
  # (a colon, a trailing blank or dot). UI Automation is required: its cases
  # fail instead of skipping (KESTRUM_REQUIRE_UIA).
  step "build"
  if [ -n "${WINE_TESTS:-}" ]; then
    read -r -a wine_tests <<<"$WINE_TESTS"
    cmake --build "$dir" -j "$jobs" --target windows_programs "${wine_tests[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi

  step "Wine 10 root"
  scripts/wine10-root.sh ensure >/dev/null
  # Everything below runs with Wine 10 from the root, which sees this checkout,
  # the build folder, the SDK and the C++ runtime's DLLs (wine-folders.txt) and
  # /tmp at their own paths. Every mount is undone when it ends.
  binds=(--bind "$root" --bind "$dir")
  while IFS= read -r folder; do
    [ -n "$folder" ] && binds+=(--bind "$folder")
  done <"$dir/wine-folders.txt"
  echo "   ($step_name: $(($(date +%s) - step_start)) s)"
  exec scripts/wine10-root.sh run "${binds[@]}" -- env KESTRUM_CHECK_WINDOWS_BUILT=1 "$0" "$dir"

fi
[ -n "${KESTRUM_WINE10_ROOT:-}" ] || { echo "check-windows: not inside the Wine 10 root's namespace" >&2; exit 2; }
wine10=$KESTRUM_WINE10_ROOT
if [ -n "${WINE_TESTS:-}" ]; then
  read -r -a wine_tests <<<"$WINE_TESTS"
  test_filter=(-R "^($(IFS='|'; echo "${wine_tests[*]}"))\$")
else
  test_filter=()
fi

# Wine: a prefix of this build's own, no debug output, no debugger, and a
# virtual X display of its own (Xvfb from the root), on which windows are
# real: UI Automation reads them and input reaches them.
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export KESTRUM_REQUIRE_UIA=1
unset WAYLAND_DISPLAY
display=99
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
export KESTRUM_WINE_DISPLAY=":$display" DISPLAY=":$display"
chroot "$wine10" /usr/bin/Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
stop_wine() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap stop_wine EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { cat "$dir/xvfb.log"; echo "check-windows: Xvfb did not start" >&2; exit 1; }

step "Wine prefix"
# A prefix made by another Wine (the build folder of an earlier check) is
# made anew: it is this build's own.
if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/.kestrum-wine10" ]; then
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX with $(wine --version)"
  timeout 300 wine wineboot --init >"$dir/wineboot.log" 2>&1
  timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >>"$dir/wineboot.log" 2>&1
  # Chinese drawn by Win32 controls: the fonts Windows has, replaced by the CJK font.
  for face in SimSun 'Microsoft YaHei' 'MS Shell Dlg' 'MS Shell Dlg 2' Tahoma; do
    timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'Noto Sans CJK SC' /f \
      >>"$dir/wineboot.log" 2>&1
  done
  timeout 60 wineserver -w
  touch "$WINEPREFIX/.kestrum-wine10"
fi
# Chinese text needs a CJK font in the prefix (Windows has its own).
cjk=$wine10/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
if [ -f "$cjk" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/NotoSansCJK-Regular.ttc" ]; then
  cp "$cjk" "$WINEPREFIX/drive_c/windows/Fonts/"
fi
# A wineserver that outlives the tests, and Wine's services started now, once,
# instead of by whichever test comes first. (wine-run.sh also keeps ctest's
# output away from anything Wine starts, which can outlive the test.)
timeout 30 wineserver -p >/dev/null 2>&1 </dev/null || true
timeout 120 wine wineboot >>"$dir/wineboot.log" 2>&1 </dev/null

step "tests under Wine"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "${test_filter[@]}"

# Tavrel end to end on the editor simulator: three sample drafts written by
# the Windows build of the sample-draft program into folders whose names hold
# Chinese and spaces, exported, and every output found.
# $1: folder holding tavrel.exe; $2: folder holding the tools; $3: work
# folder; $4: "bare" to run the programs with nothing but their own folder and
# the system's on the DLL path.
e2e() {
  local bin=$1 tools=$2 work=$3 bare=${4:-}
  local -a env=(KESTRUM_WINE_TIMEOUT=300)
  [ "$bare" = bare ] && env+=(KESTRUM_WINEPATH=)
  rm -rf "$work"
  local drafts="$work/剪映 草稿" output="$work/导出 输出"
  mkdir -p "$drafts" "$output"
  env "${env[@]}" "$dir/wine-run.sh" "$tools/kestrum_sample_draft.exe" \
    --drafts "$(winepath -w "$drafts")" --count 3 --name "样片 sample" >"$work/sample-draft.log"
  printf 'placeholder for the editor program (simulator mode)\n' >"$work/JianyingPro.exe"
  (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel.exe \
      -platform offscreen --simulator --auto-run --drafts "$(winepath -w "$drafts")" \
      --export "$(winepath -w "$output")" --jianying "$(winepath -w "$work/JianyingPro.exe")") \
    >"$work/tavrel.log" 2>&1 || { cat "$work/tavrel.log"; return 1; }
  local made
  made=$(find "$output" -type f -name '*.mp4' | wc -l)
  if [ "$made" -ne 3 ] || ! grep -q '✅ 成功: 3 个' "$work/tavrel.log" \
     || ! grep -q '找到 3/3 个有效视频' "$work/tavrel.log" \
     || ! grep -q '❌ 失败: 0 个' "$work/tavrel.log"; then
    cat "$work/tavrel.log"
    echo "check-windows: the end-to-end run in $bin found $made of 3 outputs" >&2
    return 1
  fi
  echo "end to end from $bin: 3 sample drafts exported, every output found:"
  find "$output" -type f -printf '  %P (%s bytes)\n' | sort
}

# The export farm under Wine: a throwaway PostgreSQL server on this machine
# (127.0.0.1; the password in PGPASSWORD), tavrel-farm.exe sets the queue up
# and submits two sample drafts, and one headless worker (tavrel.exe --farm)
# exports them into the shared output folder, on the simulator or, given the
# editor stand-in, through UI Automation against it.
# $1: folder holding tavrel.exe and tavrel-farm.exe; $2: folder holding the
# tools; $3: work folder; $4: "bare" as for e2e; $5: the stand-in's program.
farm_e2e() {
  local bin=$1 tools=$2 work=$3 bare=${4:-} standin=${5:-}
  local -a env=(KESTRUM_WINE_TIMEOUT=300)
  [ "$bare" = bare ] && env+=(KESTRUM_WINEPATH=)
  rm -rf "$work"
  mkdir -p "$work"
  chmod 755 "$work"
  local url status=0
  url=$(scripts/pg-throwaway.sh start "$work/pg")
  (
    set -e
    export PGPASSWORD
    PGPASSWORD=$(cat "$work/pg/password")
    local shared="$work/共享 草稿" output="$work/共享 输出" local_drafts="$work/本机 草稿"
    mkdir -p "$shared" "$output" "$local_drafts"
    env "${env[@]}" "$dir/wine-run.sh" "$tools/kestrum_sample_draft.exe" \
      --drafts "$(winepath -w "$shared")" --count 2 --name "农场 farm" >"$work/sample-draft.log"
    local -a editor=(--simulator --jianying "$(winepath -w "$work/JianyingPro.exe")")
    if [ -n "$standin" ]; then
      # The stand-in as the editor, reading this PC's drafts folder.
      mkdir -p "$work/editor"
      cp "$standin" "$work/editor/JianyingPro.exe"
      cp "$bin"/*.dll "$work/editor/"
      cp -r "$bin/platforms" "$bin/styles" "$work/editor/"
      editor=(--jianying "$(winepath -w "$work/editor/JianyingPro.exe")")
      env+=(KESTRUM_WINE_TIMEOUT=900 TAVREL_STANDIN_DRAFTS="$(winepath -w "$local_drafts")" TAVREL_SIMULATOR_SPEED=10
            TAVREL_STANDIN_EXPORTS="$(winepath -w "$work/editor-exports")"
            TAVREL_STANDIN_LOG="$(winepath -w "$work/standin.log")")
      mkdir -p "$work/editor-exports"
    else
      printf 'placeholder for the editor program (simulator mode)\n' >"$work/JianyingPro.exe"
    fi
    (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel-farm.exe --version) >"$work/version.txt"
    grep -q "^tavrel-farm $(head -n1 VERSION | tr -d '[:space:]')" "$work/version.txt" \
      || { cat "$work/version.txt"; echo "check-windows: tavrel-farm.exe --version" >&2; exit 1; }
    (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel-farm.exe init "$url") >"$work/farm.log" 2>&1
    (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel-farm.exe submit "$url" \
        --drafts "$(winepath -w "$shared")" --output "$(winepath -w "$output")") >>"$work/farm.log" 2>&1
    (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel.exe --headless "${editor[@]}" \
        --pacing adaptive --farm "$url" --worker-name wine --until-done \
        --drafts "$(winepath -w "$local_drafts")") \
      >"$work/worker.log" 2>&1 || { cat "$work/worker.log"; exit 1; }
    (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel-farm.exe status "$url") >"$work/status.txt" 2>&1
    local made
    made=$(find "$output" -type f -name '*.mp4' | wc -l)
    if [ "$made" -ne 2 ] || ! tr -d '\r' <"$work/status.txt" | grep -q '完成 2，失败 0'; then
      cat "$work/farm.log" "$work/worker.log" "$work/status.txt"
      echo "check-windows: the farm under Wine exported $made of 2 drafts" >&2
      exit 1
    fi
    if [ -n "$standin" ]; then
      local pid
      pid=$(sed -n 's/^editor stand-in: process \([0-9]*\),.*/\1/p' "$work/standin.log" | head -n1)
      if [ -z "$pid" ] || ! tr -d '\r' <"$work/worker.log" | grep -q "剪映进程：JianyingPro.exe（进程号 $pid）" \
         || tr -d '\r' <"$work/worker.log" | grep -q '模拟器'; then
        cat "$work/worker.log"
        echo "check-windows: the farm worker did not go through the editor stand-in" >&2
        exit 1
      fi
      echo "farm from $bin: tavrel-farm.exe and a worker exported 2 drafts through PostgreSQL on 127.0.0.1 and UI Automation against the editor stand-in (process $pid)"
    else
      echo "farm from $bin: tavrel-farm.exe and a worker exported 2 drafts through PostgreSQL on 127.0.0.1"
    fi
  ) || status=$?
  scripts/pg-throwaway.sh stop "$work/pg"
  return $status
}

# The editor tools under Wine on the simulator: --check-editor walks a sample
# draft on today's editor (exit 0); on a simulated update that renamed the
# export path label (TAVREL_SIMULATOR_VARIANT) it names the key (exit 1) and
# writes a suggested profile, with which the walk passes again; and
# --inspect-editor writes the control tree. UI Automation itself (the real
# editor) is not there under Wine.
# $1: folder holding tavrel.exe; $2: folder holding the tools; $3: work
# folder; $4: "bare" as for e2e.
editor_tools_e2e() {
  local bin=$1 tools=$2 work=$3 bare=${4:-}
  local -a env=(KESTRUM_WINE_TIMEOUT=300 TAVREL_SIMULATOR_SPEED=10)
  [ "$bare" = bare ] && env+=(KESTRUM_WINEPATH=)
  rm -rf "$work"
  local drafts="$work/剪映 草稿"
  mkdir -p "$drafts"
  env "${env[@]}" "$dir/wine-run.sh" "$tools/kestrum_sample_draft.exe" \
    --drafts "$(winepath -w "$drafts")" --count 1 --name "自检 check" >"$work/sample-draft.log"
  local draft
  draft=$(ls "$drafts" | head -n1)
  printf '{"version": "9.0.0", "rename": {"ExportPath": "ExportFilePath"}}\n' >"$work/variant.json"
  local -a sim=(--simulator --pacing adaptive --drafts "$(winepath -w "$drafts")")
  local variant
  variant=$(winepath -w "$work/variant.json")
  tool() {  # $1: expected exit code, $2: log name, then the arguments
    local want=$1 log=$2 got=0
    shift 2
    (cd "$bin" && env "${env[@]}" "$dir/wine-run.sh" ./tavrel.exe "$@") >"$work/$log" 2>&1 || got=$?
    if [ "$got" -ne "$want" ]; then
      cat "$work/$log"
      echo "check-windows: tavrel.exe $* exited with $got, not $want" >&2
      return 1
    fi
  }
  tool 0 today.log --check-editor --walk "$draft" "${sim[@]}"
  env+=(TAVREL_SIMULATOR_VARIANT="$variant")
  tool 1 updated.log --check-editor --walk "$draft" --suggest-profile "$(winepath -w "$work/suggested.json")" "${sim[@]}"
  tool 0 mended.log --check-editor --walk "$draft" --editor-profile "$(winepath -w "$work/suggested.json")" "${sim[@]}"
  tool 0 inspect.log --inspect-editor "$(winepath -w "$work/tree.json")" "${sim[@]}"
  if ! grep -q '走查的每一步都相符' "$work/today.log" || ! grep -q '需要修改的键：export.path_label' "$work/updated.log" \
     || ! grep -q '"description": "ExportFilePath"' "$work/suggested.json" \
     || ! grep -q '走查的每一步都相符' "$work/mended.log" || ! grep -q '"editor_version": "9.0.0"' "$work/tree.json"; then
    cat "$work"/*.log
    echo "check-windows: the editor tools under Wine did not report as expected" >&2
    return 1
  fi
  echo "editor tools from $bin: the check named export.path_label on a simulated update, its suggestion passed, the inspector wrote $(grep -c '"type"' "$work/tree.json") controls"
}

if [ -n "${SKIP_PACKAGE:-}" ]; then
  step "end-to-end run of tavrel.exe on the simulator"
  # The build's programs find the SDK's DLLs through wine-run.sh's WINEPATH.
  e2e "$dir/app" "$dir/tools" "$dir/e2e-build"
  step "the export farm under Wine"
  farm_e2e "$dir/app" "$dir/tools" "$dir/farm-build"
  step "the editor tools under Wine"
  editor_tools_e2e "$dir/app" "$dir/tools" "$dir/editor-tools-build"
  step "done"
  exit 0
fi

step "package"
scripts/package-windows.sh "$dir" "$dir"
version=$(head -n1 VERSION | tr -d '[:space:]')
zip="$dir/tavrel-$version-windows-x86_64.zip"

step "the package, unpacked outside the tree, build folder and source tree hidden: end to end under Wine"
# As a user gets it: unpacked elsewhere, with nothing of the checkout or the
# build folder in reach (a private mount namespace lays an empty read-only
# folder over both, as scripts/check-install.sh does for the toolkit), and
# nothing but the package's own folder and the system's on the DLL path.
outside=$(mktemp -d /tmp/tavrel-package.XXXXXX)
trap 'stop_wine; [ -n "${KEEP_WORK:-}" ] || rm -rf "$outside"' EXIT
(cd "$outside" && unzip -q "$zip")
cp "$dir/wine-run.sh" scripts/check-windows-package.sh scripts/check-windows-standin.sh "$outside/"
# The editor stand-in is no part of the package: it comes along beside it.
cp "$dir/app/tavrel-editor-standin.exe" "$outside/"
# The prefix's server started outside the namespace would still see the tree.
timeout 60 wineserver -k >/dev/null 2>&1 || true
timeout 60 wineserver -w >/dev/null 2>&1 || true
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1; dir=$2; outside=$3; wine10=$5
  # Hidden both here and inside the Wine 10 root, where the programs run.
  for base in "" "$wine10"; do
    mkdir -p "$base$outside/wineprefix"
    mount --bind "$dir/wineprefix" "$base$outside/wineprefix"
  done
  for base in "" "$wine10"; do
    mount -t tmpfs -o ro,size=64k,mode=0555 tavrel-hidden "$base$root"
    case "$dir/" in "$root"/*) ;; *) mount -t tmpfs -o ro,size=64k,mode=0555 tavrel-hidden "$base$dir" ;; esac
    if [ -e "$base$root/VERSION" ] || [ -e "$base$dir/CMakeCache.txt" ] || [ -e "$base$dir/tools" ]; then
      echo "check-windows: the source tree or the build folder is still reachable in ${base:-/}" >&2; exit 1
    fi
  done
  echo "source tree and build folder hidden: $(ls -A "$root" | wc -l) entries visible in $root"
  export WINEPREFIX="$outside/wineprefix"
  status=0
  "$outside/check-windows-package.sh" "$outside" "$4" || status=$?
  if [ "$status" -eq 0 ]; then
    started=$(date +%s)
    echo "== windows: whole runs through UI Automation against the editor stand-in (from the package)"
    "$outside/check-windows-standin.sh" "$outside" "$4" "$outside/tavrel-editor-standin.exe" || status=$?
    echo "   (the runs through the editor stand-in: $(($(date +%s) - started)) s)"
  fi
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  exit "$status"
' hide "$root" "$dir" "$outside" "$version" "$wine10"
step "the package's export farm under Wine, the worker driving the editor stand-in"
# libpq.dll from the package, nothing else on the DLL path; the server runs
# on this machine, so the tree stays in reach here.
farm_e2e "$outside/tavrel-$version-windows-x86_64" "$outside/tavrel-$version-windows-x86_64" \
  "$dir/farm-package" bare "$outside/tavrel-editor-standin.exe"
step "the package's editor tools under Wine"
editor_tools_e2e "$outside/tavrel-$version-windows-x86_64" "$outside/tavrel-$version-windows-x86_64" \
  "$dir/editor-tools-package" bare
step "done"
