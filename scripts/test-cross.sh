#!/usr/bin/env bash
# The two 32-bit builds, built and tested here: all nine module files into
# dist/ (scripts/build-all.sh), then the i386 suite and export checks run
# natively, and the Windows suite, cross-built as console programs, under wine
# in a fresh prefix (headless, no display) together with the DLL export and
# import checks. Last, the result digests of all three builds on the same
# inputs must agree line for line. Exit status: that of the failing step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh cross wine
scripts/build-all.sh --with-tests

echo "== i386"
# Worker threads take the process's default stack size (8 MB here), so a 32-bit
# process has address space for only about 380 of them; the stress suite
# starts 599 in one call. The suite runs with 2 MB stacks, the default of a
# Windows program.
(ulimit -s 2048 && ctest --test-dir build/i386 --output-on-failure -j "$jobs")

echo "== win32 (wine)"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/obsmex-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Create the prefix once, before test programs start side by side in it.
wineboot -i >/dev/null 2>&1
ctest --test-dir build/win32 --output-on-failure -j "$jobs"

echo "== results of the three builds on the same inputs"
digests=$(mktemp -d "${TMPDIR:-/tmp}/obsmex-digest.XXXXXX")
trap 'cleanup; rm -rf "$digests"' EXIT
run_digest() {
  local dir=$1 suffix=$2; shift 2
  (cd "build/$dir" && "$@" obsresid/obsresid$suffix obsresidvar/obsresidvar$suffix obscenter/obscenter$suffix)
}
run_digest linux64 .mexa64 tests/result_digest > "$digests/linux64"
run_digest i386 .mexglx tests/result_digest > "$digests/linux32"
run_digest win32 .dll wine bin/result_digest.exe | tr -d '\r' > "$digests/win32"
diff "$digests/linux64" "$digests/linux32"
diff "$digests/linux64" "$digests/win32"
echo "$(wc -l < "$digests/linux64") result digests equal in linux64, linux32 and win32"
