#!/usr/bin/env bash
# The two 32-bit builds, built and tested here: all nine module files into
# dist/ (scripts/build-all.sh), then the i386 suite and export checks run
# natively, and the Windows suite, cross-built as console programs, under wine
# in a fresh prefix (headless, no display) together with the DLL export and
# import checks. Exit status: that of the failing step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh cross wine
scripts/build-all.sh --with-tests

echo "== i386"
ctest --test-dir build/i386 --output-on-failure -j "$jobs"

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
