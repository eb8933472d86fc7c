#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers on) and runs each for a while.
# Usage: tests/fuzz/run.sh [seconds-per-target] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
dir=${2:-build-fuzz}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -g -O1"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=OFF -DKESTRUM_BUILD_APP=OFF \
  -DKESTRUM_BUILD_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$dir" -j "${JOBS:-2}" --target draft_content_fuzz srt_fuzz
for target in draft_content_fuzz srt_fuzz; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  cp -n tests/fuzz/seeds/"${target%_fuzz}"/* "$corpus"/ 2>/dev/null || true
  echo "== $target for ${seconds}s"
  "$dir/tests/fuzz/$target" "$corpus" -max_total_time="$seconds" -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$dir/$target-" 2>&1 | \
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|Done)" || true
done
