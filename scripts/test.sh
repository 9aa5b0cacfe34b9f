#!/usr/bin/env bash
# Builds everything and runs every test, compiler warnings counted as errors:
# the release build's CTest (every C++ suite, the export checks and the Octave
# tests), the same C++ suites under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the gateway fuzzers,
# and the i386, aarch64 and Windows builds with the result digests of all five builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh core octave python
export OBS_WERROR=ON

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "build/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOBS_WERROR=ON "$@" >/dev/null
  cmake --build "build/$dir" -j "$jobs" >/dev/null
  (cd "build/$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite release -DCMAKE_BUILD_TYPE=Release
run_suite asan -DOBS_SANITIZE=address,undefined
run_suite tsan -DOBS_SANITIZE=thread
scripts/test-harden.sh

# The i386 and Windows builds (Windows 32-bit under wine, 64-bit under wine64) and all module files in dist/.
scripts/test-cross.sh
