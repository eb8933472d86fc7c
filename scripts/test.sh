#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${1:-build}
shift || true
# Switch every part on explicitly: a build folder configured earlier by the
# main-job command has tests and benchmarks switched off in its cache.
scripts/build.sh "$dir" -DKESTRUM_BUILD_TESTS=ON -DKESTRUM_BUILD_BENCH=ON -DKESTRUM_BUILD_APP=ON "$@"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600
