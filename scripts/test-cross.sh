#!/usr/bin/env bash
# The builds other than the x86-64 Linux one, built and tested here: all module
# files into dist/ (scripts/build-all.sh), then the i386 suite and export
# checks run natively, the aarch64 suites under qemu-aarch64, and the Windows
# suites, cross-built as console programs, under wine (32-bit) and wine64
# (64-bit), each in a fresh prefix of its own (headless, no display), together
# with the export and import checks. Last, the result digests of all five
# builds on the same inputs must agree line for line. Exit status: that of the
# failing step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh cross arm wine
scripts/build-all.sh --with-tests

echo "== i386"
# Worker threads take the process's default stack size (8 MB here), so a 32-bit
# process has address space for only about 380 of them; the stress suite
# starts 599 in one call. The suite runs with 2 MB stacks, the default of a
# Windows program.
(ulimit -s 2048 && cd build/i386 && ctest --output-on-failure -j "$jobs")

echo "== aarch64 (qemu-aarch64)"
(cd build/aarch64 && ctest --output-on-failure -j "$jobs")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/obsmex-cross.XXXXXX")
cleanup() {
  for arch in win32 win64; do
    [ -d "$scratch/$arch" ] && WINEPREFIX=$scratch/$arch wineserver -k 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# in_prefix ARCH COMMAND...: the command in the fresh prefix of that
# architecture (win32 or win64).
in_prefix() {
  local arch=$1
  shift
  WINEPREFIX=$scratch/$arch WINEARCH=$arch "$@"
}
# The prefix is created once, before test programs start side by side in it.
for arch in win32 win64; do
  echo "== $arch (wine in a $arch prefix)"
  in_prefix $arch wineboot -i >/dev/null 2>&1
  (cd "build/$arch" && in_prefix $arch ctest --output-on-failure -j "$jobs")
done

echo "== results of the five builds on the same inputs"
mapfile -t modules < <(scripts/modules.sh)
# digest BUILD_DIR SUFFIX [RUNNER...]: the digest program of that build on its module files.
digest() {
  local dir=$1 suffix=$2 files=() m
  shift 2
  for m in "${modules[@]}"; do files+=("$m/$m$suffix"); done
  (cd "build/$dir" && "$@" "${files[@]}") | tr -d '\r'
}
digest linux64 .mexa64 tests/result_digest >"$scratch/linux64.digest"
digest i386 .mexglx tests/result_digest >"$scratch/linux32.digest"
digest aarch64 .mexa64 qemu-aarch64 -L /usr/aarch64-linux-gnu tests/result_digest >"$scratch/arm64.digest"
digest win32 .dll in_prefix win32 wine bin/result_digest.exe >"$scratch/win32.digest"
digest win64 .mexw64 in_prefix win64 wine bin/result_digest.exe >"$scratch/win64.digest"
for build in linux32 arm64 win32 win64; do
  diff "$scratch/linux64.digest" "$scratch/$build.digest"
done
echo "$(wc -l <"$scratch/linux64.digest") result digests equal in linux64, linux32, arm64, win32 and win64"
