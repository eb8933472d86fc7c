#!/usr/bin/env bash
# Wine 10 for the Windows checks. Debian 12's Wine 8 has no UI Automation
# client; Debian 13's Wine 10 has one, so the checks run Wine from a Debian 13
# root made here with debootstrap, kept in a cache folder outside the checkout
# and reused while its recipe is unchanged.
#
# Usage: scripts/wine10-root.sh ensure
#          makes the root (or reuses it) and prints its folder
#        scripts/wine10-root.sh run [--bind DIR]... -- COMMAND [ARGS...]
#          runs COMMAND on this machine in a mount namespace of its own in
#          which /proc, /sys, /dev, /dev/pts, /dev/shm, /tmp and every DIR
#          are bound into the root at the same paths, with `wine`,
#          `wineserver`, `winepath` and `wineboot` on PATH running Wine 10 in
#          the root (the caller's folder and environment carried over).
#          Every mount is undone when COMMAND ends, fails or is stopped, and
#          none is ever made in the caller's namespace.
#        scripts/wine10-root.sh path
#          prints the root's folder without making it
#
# Environment:
#   KESTRUM_WINE10_CACHE   folder of the root (default $XDG_CACHE_HOME/kestrum,
#                          else ~/.cache/kestrum); the root is wine10-root in it
#   KESTRUM_DEBIAN_MIRROR  the Debian archive to take the packages from
#                          (default: the one this machine's apt uses)
#
# Needs root (CI runs as root; elsewhere use sudo), debootstrap and
# unshare/chroot from util-linux and coreutils. Making the root takes about
# three minutes and 1.7 GB.
set -euo pipefail

suite=trixie
packages=(wine wine64 xvfb xauth fonts-noto-cjk)
# Anything that changes what the root holds changes this text, and a root
# made from another text is made again.
recipe="debootstrap --variant=minbase $suite; apt-get install --no-install-recommends ${packages[*]}; 1"

cache=${KESTRUM_WINE10_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrum}
root="$cache/wine10-root"
stamp="$root/.kestrum-recipe"

die() {
  echo "wine10-root: $*" >&2
  exit 2
}

need_root() {
  [ "$(id -u)" -eq 0 ] || die "needs root (mounts and chroot); run it with sudo"
}

# The Debian archive this machine's apt takes its packages from: the site
# serving the main component of a plain suite (not -security, -updates...).
mirror() {
  if [ -n "${KESTRUM_DEBIAN_MIRROR:-}" ]; then
    echo "$KESTRUM_DEBIAN_MIRROR"
    return
  fi
  local site
  site=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' 2>/dev/null |
    awk '$2 !~ /-/ && $3 == "main" { print $1; exit }')
  [ -n "$site" ] || die "no Debian archive found in this machine's apt configuration; set KESTRUM_DEBIAN_MIRROR"
  echo "$site"
}

# Mounts nothing under the root in this namespace: a folder with mounts below
# it is never removed.
no_mounts_under() {
  ! findmnt -rn -o TARGET | awk -v p="$1" 'index($0, p "/") == 1 || $0 == p { found = 1 } END { exit !found }'
}

complete() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ] && [ -x "$root/usr/bin/wine" ]
}

ensure() {
  if complete; then
    echo "$root"
    return
  fi
  need_root
  command -v debootstrap >/dev/null || die "debootstrap is missing (apt-get install debootstrap)"
  mkdir -p "$cache"
  local site started new="$root.new"
  site=$(mirror)
  started=$(date +%s)
  for old in "$new" "$root"; do
    if [ -e "$old" ]; then
      no_mounts_under "$old" || die "$old has mounts below it; unmount them first"
    fi
  done
  rm -rf "$new"
  echo "wine10-root: making a Debian 13 root with Wine 10 in $root (about three minutes)" >&2
  # debootstrap and apt mount /proc and more inside the new root: they do it
  # in a private mount namespace, so nothing outlives them, even on failure.
  unshare --mount --propagation private bash -euo pipefail -c '
    new=$1; suite=$2; site=$3; shift 3
    undo=()
    cleanup() {
      for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
        umount "${undo[i]}" 2>/dev/null || umount -l "${undo[i]}" 2>/dev/null || true
      done
    }
    trap cleanup EXIT
    trap "exit 130" INT
    trap "exit 143" TERM
    debootstrap --variant=minbase "$suite" "$new" "$site" >"$new.log" 2>&1 ||
      { tail -n 30 "$new.log" >&2; exit 1; }
    for d in proc sys dev dev/pts; do
      mount --bind "/$d" "$new/$d"
      undo+=("$new/$d")
    done
    chroot "$new" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get update -qq >>"$new.log" 2>&1
    chroot "$new" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "$@" >>"$new.log" 2>&1 ||
      { tail -n 30 "$new.log" >&2; exit 1; }
    chroot "$new" apt-get clean
  ' make "$new" "$suite" "$site" "${packages[@]}"
  no_mounts_under "$new" || die "a mount was left under $new"
  printf '%s' "$recipe" >"$new/.kestrum-recipe"
  if [ -e "$root" ]; then rm -rf "$root"; fi
  mv "$new" "$root"
  mv "$new.log" "$cache/wine10-root.log"
  echo "wine10-root: made in $(($(date +%s) - started)) s, $(du -sh "$root" | cut -f1)" >&2
  echo "$root"
}

run() {
  local binds=()
  while [ $# -gt 0 ]; do
    case $1 in
      --bind) binds+=("$(realpath -m "$2")"); shift 2 ;;
      --) shift; break ;;
      *) die "usage: wine10-root.sh run [--bind DIR]... -- COMMAND [ARGS...]" ;;
    esac
  done
  [ $# -gt 0 ] || die "run: no command"
  need_root
  complete || die "the root is missing or out of date: run scripts/wine10-root.sh ensure"
  unshare --mount --propagation private bash -euo pipefail -c '
    root=$1; nbinds=$2; shift 2
    binds=("${@:1:nbinds}")
    shift "$nbinds"
    undo=()
    cleanup() {
      local status=$?
      for ((i = ${#undo[@]} - 1; i >= 0; i--)); do
        umount "${undo[i]}" 2>/dev/null || umount -l "${undo[i]}" 2>/dev/null || true
      done
      return $status
    }
    trap cleanup EXIT
    trap "exit 130" INT
    trap "exit 143" TERM
    bind() {  # $1: a folder of this machine, bound at the same path in the root
      [ -d "$1" ] || { echo "wine10-root: cannot bind $1: not a folder" >&2; exit 2; }
      mkdir -p "$root$1"
      mount --bind "$1" "$root$1"
      undo+=("$root$1")
    }
    for d in /proc /sys /dev /dev/pts /dev/shm /tmp; do bind "$d"; done
    for d in "${binds[@]}"; do bind "$d"; done
    # Wine from the root, called from this machine under its usual names.
    shims=$(mktemp -d /tmp/wine10-shims.XXXXXX)
    for program in wine wineserver winepath wineboot; do
      cat >"$shims/$program" <<SHIM
#!/bin/sh
# Runs $program of the Wine 10 root in the caller'"'"'s folder and environment.
if [ ! -d "$root\$PWD" ]; then
  echo "wine10-root: the folder \$PWD is not bound into the Wine 10 root" >&2
  exit 125
fi
exec chroot "$root" /usr/bin/env -C "\$PWD" PATH=/usr/local/bin:/usr/bin:/bin /usr/bin/$program "\$@"
SHIM
      chmod 755 "$shims/$program"
    done
    export PATH="$shims:$PATH" KESTRUM_WINE10_ROOT="$root"
    status=0
    "$@" || status=$?
    rm -rf "$shims"
    exit "$status"
  ' run "$root" "${#binds[@]}" "${binds[@]}" "$@"
}

case "${1:-}" in
  ensure) ensure ;;
  path) echo "$root" ;;
  run) shift; run "$@" ;;
  *) die "usage: wine10-root.sh ensure | path | run [--bind DIR]... -- COMMAND [ARGS...]" ;;
esac
