#!/usr/bin/env bash
# The main job: builds the toolkit and runs the demonstration program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=OFF >/dev/null
exec build/tools/kestrum_demo "$@"
