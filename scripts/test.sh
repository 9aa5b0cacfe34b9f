#!/usr/bin/env bash
# Builds everything and runs every test: the release build's suite and export
# checks, then the same suite under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh core

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "build/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/$dir" -j "$jobs" >/dev/null
  ctest --test-dir "build/$dir" --output-on-failure -j "$jobs"
}

run_suite release -DCMAKE_BUILD_TYPE=Release
run_suite asan -DOBS_SANITIZE=address,undefined
run_suite tsan -DOBS_SANITIZE=thread
scripts/test-octave.sh build/release
scripts/test-harden.sh

# The two 32-bit builds (Linux i386, Windows 32-bit under wine) and all nine module files in dist/.
scripts/test-cross.sh
