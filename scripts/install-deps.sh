#!/usr/bin/env bash
# Installs the Debian packages a build or test run needs, quietly and only when missing.
# Usage: scripts/install-deps.sh [core] [octave] [cross] [wine] [fuzz] [bench] [hosts]
#   no argument: all but hosts (the chroot tools of scripts/test-octave-hosts.sh)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(core octave cross wine fuzz bench)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

pkgs=()
for g in "${groups[@]}"; do
  case "$g" in
    core)   pkgs+=(build-essential cmake libgtest-dev binutils) ;;
    octave) pkgs+=(octave octave-dev) ;;
    cross)  pkgs+=(gcc-multilib g++-multilib g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest) ;;
    wine)   pkgs+=(wine wine32:i386 wine64) ;;
    fuzz)   pkgs+=(clang libclang-rt-14-dev llvm-14) ;;
    bench)  pkgs+=(gnuplot-nox) ;;
    hosts)  pkgs+=(debootstrap debian-archive-keyring wget util-linux) ;;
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
