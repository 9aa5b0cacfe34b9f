#!/usr/bin/env bash
# The Octave tests alone: configures and builds BUILD_DIR and runs its Octave
# tests through CTest (label octave): the %! blocks of octave/tests on the
# deliverable .mexa64 files of the build (unchanged, through octave/octave.sh),
# on the same sources built with `mkoctfile --mex` and on the native entries of
# the obsmex package, installed into a prefix in the build folder, with their
# bit-for-bit comparison against the MEX files. scripts/test.sh runs them with
# the rest of the release build's tests.
# Usage: scripts/test-octave.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/release}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh core octave

# Configure every time (cheap): a help file added since the last run is then seen.
if [ -e "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && ctest --output-on-failure -L octave)
