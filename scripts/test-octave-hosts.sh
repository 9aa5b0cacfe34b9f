#!/usr/bin/env bash
# Tries the modules in the Octave of other Debian releases, each in a minimal
# chroot: the Octave tests on the MEX files through octave/octave.sh (the
# .mexglx files in the i386 chroot), `pkg install` of the package as an
# unprivileged user with the package's tests and the comparison of its native
# entries with the MEX files, and the `mkoctfile --mex` build with the tests.
# The arm64 chroots run through binfmt_misc with qemu-aarch64 (registered with
# the F flag, so the chroot needs no emulator inside); their MEX files are those
# of the aarch64 cross build, and the package is also installed with clang++.
# Prints one table: suite, Octave version, route, tests passed/total.
#
# The chroots are made once with debootstrap from the Debian mirror of this
# machine's apt sources and kept in $OBS_HOSTS_CACHE (default
# ~/.cache/obsmex-hosts, 1.0-1.6 GB each); a second run reuses them.
#
# Usage: scripts/test-octave-hosts.sh [--prepare] [SUITE...]
#   SUITE      11, 11-i386, 12, 13, unstable, 12-arm64 or 13-arm64
#              (default: 11 11-i386 13 unstable 12-arm64 13-arm64)
#   --prepare  only make the chroots that are missing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "$(id -u)" -ne 0 ]; then
  exec sudo OBS_HOSTS_CACHE="${OBS_HOSTS_CACHE:-$HOME/.cache/obsmex-hosts}" "$0" "$@"
fi

prepare_only=0
[ "${1:-}" = --prepare ] && { prepare_only=1; shift; }
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(11 11-i386 13 unstable 12-arm64 13-arm64)
cache=${OBS_HOSTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/obsmex-hosts}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

scripts/install-deps.sh hosts
[[ " ${suites[*]} " == *-arm64* ]] && scripts/install-deps.sh arm

# suite_info SUITE: sets codename, arch and the Octave dev package.
suite_info() {
  arch=amd64
  case "$1" in
    11) codename=bullseye ;;
    11-i386) codename=bullseye; arch=i386 ;;
    12) codename=bookworm ;;
    13) codename=trixie ;;
    unstable) codename=sid ;;
    12-arm64) codename=bookworm; arch=arm64 ;;
    13-arm64) codename=trixie; arch=arm64 ;;
    *) echo "test-octave-hosts: unknown suite '$1' (11, 11-i386, 12, 13, unstable, 12-arm64, 13-arm64)" >&2; exit 2 ;;
  esac
  devpkg=octave-dev
  [ "$codename" = bullseye ] && devpkg=liboctave-dev
  # The arm64 chroots get clang too, for the package built with clang++ (and
  # the OpenMP runtime that Octave's -fopenmp link flag asks of it).
  extra=()
  [ "$arch" = arm64 ] && extra=(clang libomp-dev)
  return 0
}

# The Debian mirror of this machine's own apt sources (deb822 or one-line
# format), the security archive left aside.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ { print $2 }';
         cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
           awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
         true)
mirror=$(grep -v -e security -e '^$' <<<"$mirror" | head -1 || true)
[ -n "$mirror" ] || { echo "test-octave-hosts: no Debian mirror in /etc/apt/sources" >&2; exit 2; }

# Mounts proc and /dev in a chroot while Octave runs there; umount_all undoes
# it, also from the trap when the script fails or is interrupted.
mounted=()
mount_chroot() {
  mountpoint -q "$1/proc" || mount -t proc proc "$1/proc"
  mounted+=("$1/proc")
  mountpoint -q "$1/dev" || mount --bind /dev "$1/dev"
  mounted+=("$1/dev")
}
umount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}

# qemu-aarch64 in binfmt_misc for the arm64 chroots, with the F flag (the
# kernel opens the emulator at registration, so the chroot needs none inside).
# An enabled aarch64 entry with that flag is used as found; otherwise binfmt_misc
# is mounted if it is not and an entry of our own is registered. binfmt_restore
# leaves things as they were found: it removes our entry and unmounts what was
# mounted here, also from the trap when the script fails or is interrupted.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=obsmex-aarch64
binfmt_mounted=0 binfmt_registered=0
aarch64_magic='7f454c460201010000000000000000000200b700'
binfmt_aarch64() {
  local e emulator
  if ! mountpoint -q "$binfmt"; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    binfmt_mounted=1
  fi
  for e in "$binfmt"/*; do
    [ -f "$e" ] && [ "$(basename "$e")" != register ] && [ "$(basename "$e")" != status ] || continue
    grep -qx enabled "$e" && grep -qx "magic $aarch64_magic" "$e" && grep -q '^flags: .*F' "$e" && return 0
  done
  emulator=$(command -v qemu-aarch64-static || command -v qemu-aarch64 || true)
  [ -n "$emulator" ] || { echo "test-octave-hosts: no qemu-aarch64 (scripts/install-deps.sh arm)" >&2; return 1; }
  printf '%s' ":$binfmt_entry:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$emulator:F" \
    >"$binfmt/register"
  binfmt_registered=1
}
binfmt_restore() {
  [ $binfmt_registered -eq 1 ] && [ -e "$binfmt/$binfmt_entry" ] && echo -1 >"$binfmt/$binfmt_entry"
  binfmt_registered=0
  [ $binfmt_mounted -eq 1 ] && umount "$binfmt"
  binfmt_mounted=0
  return 0
}
trap 'umount_all; binfmt_restore' EXIT
trap 'exit 130' INT TERM

# in_chroot DIR ARCH [--userspec=U:G] COMMAND...: runs a command in the
# chroot (as root unless a user is given), as i386 for an i386 one.
in_chroot() {
  local dir=$1 arch=$2 user=()
  shift 2
  case "$1" in --userspec=*) user=("$1"); shift ;; esac
  if [ "$arch" = i386 ]; then
    setarch i386 chroot "${user[@]}" "$dir" "$@"
  else
    chroot "${user[@]}" "$dir" "$@"
  fi
}

# make_chroot SUITE: debootstraps the suite's chroot with Octave, its dev
# package, make (and clang for arm64) and the user `obs`, unless it is there;
# the file .obsmex-ready marks a finished one. Returns 3 when the suite is not
# on the mirror.
make_chroot() {
  suite_info "$1"
  local dir="$cache/$codename-$arch" log="$cache/$codename-$arch.log"
  [ -e "$dir/.obsmex-ready" ] && return 0
  if ! wget -q -O /dev/null "$mirror/dists/$codename/Release"; then
    echo "test-octave-hosts: $codename is not on $mirror" >&2
    return 3
  fi
  echo "== making the $1 chroot ($codename $arch, $dir; log $log)"
  if [ -e "$dir" ]; then
    if findmnt -rno TARGET | grep -q "^$dir/"; then
      echo "test-octave-hosts: something is mounted under $dir" >&2
      return 1
    fi
    rm -rf "$dir"
  fi
  debootstrap --variant=minbase --arch="$arch" "$codename" "$dir" "$mirror" >"$log" 2>&1 || {
    tail -5 "$log" >&2
    return 1
  }
  # Unstable's Release file is often past its Valid-Until date on the mirror.
  if [ "$codename" = sid ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$dir/etc/apt/apt.conf.d/99obsmex-valid-until"
  fi
  local status=0
  mount_chroot "$dir"
  {
    in_chroot "$dir" "$arch" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      in_chroot "$dir" "$arch" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends octave "$devpkg" make "${extra[@]}" &&
      in_chroot "$dir" "$arch" apt-get clean &&
      { in_chroot "$dir" "$arch" id obs >/dev/null 2>&1 || in_chroot "$dir" "$arch" useradd -m obs; }
  } >>"$log" 2>&1 || status=1
  umount_all
  if [ $status -ne 0 ]; then
    tail -5 "$log" >&2
    return 1
  fi
  touch "$dir/.obsmex-ready"
}

[[ " ${suites[*]} " == *-arm64* ]] && binfmt_aarch64

if [ $prepare_only -eq 1 ]; then
  status=0
  for s in "${suites[@]}"; do make_chroot "$s" || status=1; done
  exit $status
fi

# The module files of the builds: build/linux64 (.mexa64), build/i386
# (.mexglx) and build/aarch64 (.mexa64), each with its empty Octave stand-ins.
scripts/build-all.sh >/dev/null

# stage DIR ARCH: copies the sources (the working tree's files, as git lists
# them) and the module files of the suite's build into ~obs/obsmex of the
# chroot, owned by the user obs. The module files go to build/mex there, laid out
# as in a CMake build (<module>/<module>.mex*, its help file beside it, the
# stand-ins in octave/shims), for octave/octave.sh.
stage() {
  local dir=$1 arch=$2 from=build/linux64 home="$1/home/obs"
  [ "$arch" = i386 ] && from=build/i386
  [ "$arch" = arm64 ] && from=build/aarch64
  rm -rf "$home/obsmex"
  mkdir -p "$home/obsmex/build/mex/octave/shims"
  git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -C "$home/obsmex" -xf -
  local f
  for f in "$from"/*/*.mex*; do
    mkdir -p "$home/obsmex/build/mex/$(basename "$(dirname "$f")")"
    cp "$f" "${f%.mex*}.m" "$home/obsmex/build/mex/$(basename "$(dirname "$f")")/"
  done
  cp "$from"/octave/shims/lib*.so "$home/obsmex/build/mex/octave/shims/"
  in_chroot "$dir" "$arch" chown -R obs:obs /home/obs/obsmex
}

# as_obs DIR ARCH COMMAND: runs a shell command as obs in ~obs/obsmex of the chroot.
# qemu-aarch64 does not apply an address-space limit that the emulated program
# sets (it would bind the emulator's own allocations too), so the `ulimit -v`
# of octave/run-tests.sh has no effect in an arm64 chroot: there the whole
# route runs under that limit (about 2 GB) set from outside, on the emulator.
as_obs() {
  local dir=$1 arch=$2 ids
  ids="$(chroot "$dir" id -u obs):$(chroot "$dir" id -g obs)"
  (
    [ "$arch" = arm64 ] && ulimit -v 2000000
    in_chroot "$dir" "$arch" --userspec="$ids" \
      env -i HOME=/home/obs PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
      bash -c "cd ~/obsmex && $3"
  )
}

# The routes: the name in the table and the commands, run as obs. The files
# that the chroot's compiler made are checked for fused multiply-adds; the
# package with clang++ only where the chroot has it.
routes=(
  "MEX files (octave.sh)"
  "package (pkg install)"
  "mkoctfile --mex"
  "package, clang++ (pkg install)"
)
no_fma="bash tests/module/check_no_fma.sh"
route_command() {
  case "$1" in
    0) echo "octave/run-tests.sh --build build/mex" ;;
    1) echo "octave/run-tests.sh --package build/octave-pkg build/mex &&
         $no_fma \$(find build/octave-pkg -name '*.oct')" ;;
    2) echo "octave/build-mkoctfile.sh build/mkoctfile && octave/run-tests.sh --mex-dir build/mkoctfile &&
         $no_fma build/mkoctfile/*.mex" ;;
    3) echo "CXX=clang++ octave/run-tests.sh --package build/octave-pkg-clang build/mex &&
         $no_fma \$(find build/octave-pkg-clang -name '*.oct')" ;;
  esac
}

table=()
overall=0
for suite in "${suites[@]}"; do
  suite_info "$suite"
  dir="$cache/$codename-$arch"
  status=0
  make_chroot "$suite" || status=$?
  if [ $status -ne 0 ]; then
    reason="chroot not made (see $dir.log)"
    [ $status -eq 3 ] && reason="$codename not on $mirror"
    table+=("$(printf '| %s (%s %s) | - | - | %s |' "$suite" "$codename" "$arch" "$reason")")
    overall=1
    continue
  fi
  stage "$dir" "$arch"
  mount_chroot "$dir"
  version=$(in_chroot "$dir" "$arch" octave-cli --version | sed -n '1s/.*version \([^ ]*\).*/\1/p')
  for r in "${!routes[@]}"; do
    [ "$r" -eq 3 ] && ! in_chroot "$dir" "$arch" sh -c 'command -v clang++' >/dev/null && continue
    echo "== $suite: ${routes[$r]}"
    log="$cache/$codename-$arch.route$r.log"
    rc=0
    as_obs "$dir" "$arch" "$(route_command "$r")" >"$log" 2>&1 || rc=$?
    # run_tests prints "all  P of T passed" once per Octave it runs.
    read -r passed total < <(awk '$1 == "all" && $5 == "passed" { p += $2; t += $4 } END { print p + 0, t + 0 }' "$log")
    result="$passed/$total"
    if [ $rc -ne 0 ] || [ "$total" -eq 0 ] || [ "$passed" -ne "$total" ]; then
      result="**$passed/$total, failed** (exit $rc; $log)"
      overall=1
      tail -20 "$log" >&2
    fi
    echo "$result"
    table+=("$(printf '| %s (%s %s) | %s | %s | %s |' "$suite" "$codename" "$arch" "$version" "${routes[$r]}" "$result")")
  done
  umount_all
done

echo
echo "| suite | Octave | route | tests passed/total |"
echo "|---|---|---|---|"
printf '%s\n' "${table[@]}"
exit $overall
