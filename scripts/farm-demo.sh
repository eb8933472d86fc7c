#!/usr/bin/env bash
# The export farm on one machine: a throwaway PostgreSQL server in a
# temporary folder (127.0.0.1, a free port), three headless workers on the
# editor simulator sharing one drafts folder and one output folder, thirty
# sample drafts submitted with tavrel-farm, and `tavrel-farm status --watch`
# until the queue is done. Everything it started is stopped at the end (also
# on Ctrl+C).
#
#   scripts/farm-demo.sh [DRAFTS]    (default 30 drafts)
#
# TAVREL_SIMULATOR_SPEED (default 2 here) makes the simulated editor quicker.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-30}
scripts/install-deps.sh main
if ! dpkg-query -W -f='${Status}' postgresql 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get install -y -qq --no-install-recommends postgresql python3 >/dev/null
fi
scripts/build.sh build >/dev/null

demo=$(mktemp -d /tmp/tavrel-farm-demo-XXXXXX)
chmod 755 "$demo"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  scripts/pg-throwaway.sh stop "$demo/pg" || true
  echo "Stopped the workers and the server; the drafts, videos and logs stay in $demo"
}
trap cleanup EXIT

url=$(scripts/pg-throwaway.sh start "$demo/pg")
PGPASSWORD=$(cat "$demo/pg/password")
export PGPASSWORD
echo "Queue: $url (the password is in PGPASSWORD, never in the URL)"

mkdir -p "$demo/shared-drafts" "$demo/shared-output"
build/tools/kestrum sample --drafts "$demo/shared-drafts" --count "$count" --name "农场 farm" >/dev/null
build/app/tavrel-farm init "$url"
build/app/tavrel-farm submit "$url" --drafts "$demo/shared-drafts" --output "$demo/shared-output" \
  --resolution 1080P --framerate 30fps

for n in 1 2 3; do
  mkdir -p "$demo/pc-$n/drafts"
  TAVREL_SIMULATOR_SPEED=${TAVREL_SIMULATOR_SPEED:-2} \
    build/app/tavrel --headless --simulator --pacing adaptive --farm "$url" \
    --worker-name "pc-$n" --until-done --drafts "$demo/pc-$n/drafts" \
    >"$demo/pc-$n.log" 2>&1 &
  pids+=($!)
  echo "Worker pc-$n started (pid $!, log $demo/pc-$n.log)"
done

status=0
build/app/tavrel-farm status "$url" --watch 5 || status=$?
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()
echo "Videos in the shared output folder: $(find "$demo/shared-output" -name '*.mp4' | wc -l)"
exit $status
