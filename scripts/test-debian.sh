#!/usr/bin/env bash
# Runs the README's two commands, scripts/run-example.sh and then
# scripts/test.sh, as root in fresh minimal Debian chroots, one per release,
# the releases side by side. Prints one table: release, gcc and cmake versions,
# each command's result and time.
#
# A pristine base per release is made once with
# `debootstrap --variant=minbase SUITE DIR MIRROR` (the Debian mirror of this
# machine's apt sources) and kept in $OBS_DEBIAN_CACHE (default
# ~/.cache/obsmex-debian, about 210 MB each). Every run works in a fresh copy of
# it (run-SUITE, 4-6 GB once the packages are in, left there for a look until
# the next run) with a clean clone of the committed HEAD in /root/obsmex; the
# working tree's uncommitted changes are not used.
#
# The cores of this script's affinity are shared out among the releases
# (each runs under taskset, so test.sh's job count follows), e.g.
#   taskset -c 0-11 scripts/test-debian.sh      # 4 cores for each of 3 releases
# Logs: $OBS_DEBIAN_CACHE/logs/SUITE.{example,test}.log.
#
# Usage: scripts/test-debian.sh [--prepare] [RELEASE...]
#   RELEASE    11, 12 or 13 (default: 11 12 13)
#   --prepare  only make the pristine bases that are missing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "$(id -u)" -ne 0 ]; then
  exec sudo OBS_DEBIAN_CACHE="${OBS_DEBIAN_CACHE:-$HOME/.cache/obsmex-debian}" "$0" "$@"
fi

prepare_only=0
[ "${1:-}" = --prepare ] && { prepare_only=1; shift; }
releases=("$@")
[ ${#releases[@]} -eq 0 ] && releases=(11 12 13)
cache=${OBS_DEBIAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/obsmex-debian}
mkdir -p "$cache/logs"
cache=$(cd "$cache" && pwd -P)

codename_of() {
  case "$1" in
    11) echo bullseye ;;
    12) echo bookworm ;;
    13) echo trixie ;;
    *) echo "test-debian: unknown release '$1' (11, 12 or 13)" >&2; return 2 ;;
  esac
}
for r in "${releases[@]}"; do codename_of "$r" >/dev/null || exit 2; done

scripts/install-deps.sh hosts

# The Debian mirror of this machine's own apt sources (deb822 or one-line
# format), the security archive left aside.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ { print $2 }';
         cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
           awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
         true)
mirror=$(grep -v -e security -e '^$' <<<"$mirror" | head -1 || true)
[ -n "$mirror" ] || { echo "test-debian: no Debian mirror in /etc/apt/sources" >&2; exit 2; }

# Mounts under a chroot: proc, sys and /dev (with /dev/pts and /dev/shm) while
# the commands run. umount_under undoes them, also from the trap when the
# script fails or is interrupted.
mount_chroot() {
  mount -t proc proc "$1/proc"
  mount -t sysfs sys "$1/sys"
  mount --rbind /dev "$1/dev"
  mount --make-rslave "$1/dev"
}
umount_under() {
  { findmnt -rno TARGET | grep -F "$1/" || true; } | sort -r | while read -r m; do
    umount -l "$m" 2>/dev/null || true
  done
}
# Ends the processes still running inside a chroot (a wineserver that lingers
# after its last client), found by their root directory.
kill_inside() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  return 0
}
# Removes a directory tree that nothing is mounted under (never crossing into
# a mount that could not be undone).
remove_tree() {
  if findmnt -rno TARGET | grep -qF "$1/"; then
    echo "test-debian: something is still mounted under $1" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

# make_base RELEASE: debootstraps the pristine base unless it is there; the
# file .obsmex-ready marks a finished one.
make_base() {
  local codename dir log
  codename=$(codename_of "$1")
  dir="$cache/base-$codename" log="$cache/logs/base-$codename.log"
  [ -e "$dir/.obsmex-ready" ] && return 0
  echo "== making the pristine $codename base ($dir; log $log)"
  [ -e "$dir" ] && { remove_tree "$dir" || return 1; }
  if ! debootstrap --variant=minbase "$codename" "$dir" "$mirror" >"$log" 2>&1; then
    tail -5 "$log" >&2
    return 1
  fi
  touch "$dir/.obsmex-ready"
}

if [ $prepare_only -eq 1 ]; then
  status=0
  for r in "${releases[@]}"; do make_base "$r" & done
  for r in "${releases[@]}"; do wait -n || status=1; done
  exit $status
fi

head=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "test-debian: uncommitted changes are not tested (testing HEAD $head)" >&2

# The cores of this script's affinity, shared out among the releases.
mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
                    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
per=$(( ${#cpus[@]} / ${#releases[@]} ))
[ $per -ge 1 ] || per=1

# in_chroot CORES DIR COMMAND: runs a shell command as root in /root/obsmex of
# the chroot on those cores, in a clean environment.
in_chroot() {
  taskset -c "$1" chroot "$2" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb bash -c "cd /root/obsmex && $3"
}

# run_release RELEASE INDEX: a fresh copy of the base, the clone, the two
# commands; writes one table row to $cache/logs/RELEASE.row.
run_release() {
  local release=$1 codename dir logs gcc cmake
  codename=$(codename_of "$release")
  dir="$cache/run-$codename" logs="$cache/logs/$release"
  local list=("${cpus[@]:$(( $2 * per % ${#cpus[@]} )):$per}")
  local cores
  cores=$(IFS=,; echo "${list[*]}")
  rm -f "$logs".*
  if ! make_base "$release"; then
    echo "| $release ($codename) | - | - | - | chroot not made (see $cache/logs/base-$codename.log) | | | |" >"$logs.row"
    return 1
  fi
  umount_under "$dir"
  remove_tree "$dir" || return 1
  cp -a "$cache/base-$codename" "$dir"
  git init -q "$dir/root/obsmex"
  git -C "$dir/root/obsmex" fetch -q "$root" "$head"
  git -C "$dir/root/obsmex" checkout -q --detach FETCH_HEAD
  mount_chroot "$dir"
  local status=0 cmd t0 result rc last results=()
  for cmd in run-example test; do
    echo "== $release: scripts/$cmd.sh (cores $cores; log $logs.$cmd.log)"
    t0=$(date +%s)
    rc=0
    in_chroot "$cores" "$dir" "scripts/$cmd.sh" >"$logs.$cmd.log" 2>&1 </dev/null || rc=$?
    result=pass
    if [ $rc -ne 0 ]; then
      # The stage that failed: the last "== NAME" line test.sh printed.
      last=$(grep '^== ' "$logs.$cmd.log" | tail -1 | sed 's/^== //' || true)
      result="**fails** (exit $rc${last:+, stage $last})"
      status=1
    fi
    results+=("$result" "$(( $(date +%s) - t0 )) s")
    echo "== $release: scripts/$cmd.sh: $result"
  done
  gcc=$(chroot "$dir" gcc -dumpfullversion 2>/dev/null || echo -)
  cmake=$(chroot "$dir" cmake --version 2>/dev/null | sed -n '1s/.* //p')
  kill_inside "$dir"
  umount_under "$dir"
  printf '| %s (%s) | %s | %s | %s | %s | %s | %s | %s |\n' "$release" "$codename" "${gcc:--}" \
    "${cmake:--}" "${#list[@]}" "${results[@]}" >"$logs.row"
  return $status
}

pids=()
cleanup() {
  local p r
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for r in "${releases[@]}"; do
    kill_inside "$cache/run-$(codename_of "$r")"
    umount_under "$cache/run-$(codename_of "$r")"
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for i in "${!releases[@]}"; do
  run_release "${releases[$i]}" "$i" &
  pids+=($!)
done
overall=0
for p in "${pids[@]}"; do wait "$p" || overall=1; done
pids=()

echo
echo "| Debian | gcc | cmake | cores | run-example.sh | time | test.sh | time |"
echo "|---|---|---|---|---|---|---|---|"
for r in "${releases[@]}"; do
  cat "$cache/logs/$r.row" 2>/dev/null || echo "| $r | run aborted | | | | | | |"
done
exit $overall
