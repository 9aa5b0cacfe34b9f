#!/usr/bin/env bash
# Installs the Debian packages a build or test run needs, quietly and only when missing.
# Usage: scripts/install-deps.sh [core] [octave] [cross] [arm] [wine] [fuzz] [bench] [python] [hosts]
#   no argument: all but hosts (the chroot tools of scripts/test-octave-hosts.sh)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(core octave cross arm wine fuzz bench python)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The release's package names are picked from the package lists (read once
# first where there are none, as on a freshly made system).
ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1 || $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
known() { apt-cache show --no-all-versions "$1" 2>/dev/null | grep '^Package:' >/dev/null; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# pick NAME...: the one installed, else the first the lists know, else the first.
pick() {
  local p
  for p in "$@"; do installed "$p" && { echo "$p"; return; }; done
  for p in "$@"; do known "$p" && { echo "$p"; return; }; done
  echo "$1"
}
# The fuzzers' runtime (libFuzzer, the sanitizers) of the release's default
# clang N: libclang-rt-N-dev where the release has it (LLVM 14 on), inside
# libclang-common-N-dev (a dependency of clang-N) before. llvm brings
# llvm-symbolizer of that version.
clang_rt() {
  local n
  n=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
  if [ -n "$n" ] && known "libclang-rt-$n-dev"; then echo "libclang-rt-$n-dev"; fi
  return 0
}

# The arm64 cross libraries of the release's default GCC N (clang links
# against them): libstdc++-N-dev-arm64-cross.
arm_libstdcxx() {
  local n
  n=$(apt-cache depends g++ 2>/dev/null | sed -n 's/^ *Depends: g++-\([0-9][0-9]*\)$/\1/p' | head -1)
  echo "libstdc++-${n:-12}-dev-arm64-cross"
}

pkgs=()
for g in "${groups[@]}"; do
  case "$g" in
    core)   pkgs+=(build-essential cmake libgtest-dev binutils) ;;
    octave) pkgs+=(octave "$(pick octave-dev liboctave-dev)") ;;
    cross)  pkgs+=(gcc-multilib g++-multilib g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest) ;;
    wine)   pkgs+=(wine wine32:i386 wine64) ;;
    fuzz)   pkgs+=(clang llvm $(clang_rt)) ;;
    bench)  pkgs+=(gnuplot-nox python3-numba) ;;
    hosts)  pkgs+=(debootstrap debian-archive-keyring wget util-linux) ;;
    arm)    pkgs+=(clang "$(arm_libstdcxx)" binutils-aarch64-linux-gnu qemu-user qemu-user-static) ;;
    python) pkgs+=(pybind11-dev python3-dev python3-numpy python3-scipy python3-setuptools python3-pytest python3-venv python3-pip python3-distributed) ;;
    *) echo "install-deps: unknown group '$g'" >&2; exit 2 ;;
  esac
done

# wine's 32-bit part needs the i386 architecture enabled before the package lists are read.
need_update=0
for g in "${groups[@]}"; do
  if [ "$g" = wine ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    need_update=1
  fi
done

# Another package manager (an unattended upgrade, a second install) may hold
# the package locks: wait up to 10 minutes for them rather than failing.
# apt-get install waits for the dpkg lock itself (DPkg::Lock::Timeout); apt-get
# update does not wait for the lock of the package lists, so it is retried.
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }
apt_update() {
  local out _
  for _ in $(seq 60); do
    out=$(apt_get update -qq 2>&1) && return 0
    grep -q 'Could not get lock' <<<"$out" || break
    sleep 10
  done
  echo "$out" >&2
  return 1
}

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ $need_update -eq 0 ] && exit 0

stamp=/var/lib/apt/periodic/obsmex-update-stamp
if [ $need_update -eq 1 ] || [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +360 2>/dev/null)" ]; then
  apt_update
  $SUDO mkdir -p "$(dirname "$stamp")" && $SUDO touch "$stamp"
fi
[ ${#missing[@]} -eq 0 ] && exit 0
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
