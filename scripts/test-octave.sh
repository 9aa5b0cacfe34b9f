#!/usr/bin/env bash
# Octave tests of the modules, judged by exit status: the %! blocks of
# octave/tests run in GNU Octave on the deliverable .mexa64 files of the
# release build (unchanged, through octave/octave.sh) and on the same sources
# built with `mkoctfile --mex`; the thread driver's failure tests run in a
# second Octave under an address-space limit.
# Usage: scripts/test-octave.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/release}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh core octave

echo "== octave: release build and mkoctfile build"
# Configure every time (cheap): a help file added since the last run is then seen.
if [ -e "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
octave/build-mkoctfile.sh build/mkoctfile >/dev/null

tests=(octave/tests/test_obsresid.m octave/tests/test_obsresidvar.m octave/tests/test_obscenter.m
       octave/tests/test_argument_classes.m)
list=$(printf '"%s",' "${tests[@]}")
# Print which files are tested, then run the tests.
show='for m = {"obsresid", "obsresidvar", "obscenter"}, printf("%-12s %s -> %s\n", m{1}, which(m{1}), canonicalize_file_name(which(m{1}))); end'
run_all="$show; exit(!run_tests(${list%,}))"
run_limits='exit(!run_tests("octave/tests/test_limits.m"))'
# About 2 GB of address space and 8 MB thread stacks: room for Octave, not for
# 1000 worker threads.
limit_kb=2000000

run_both() {
  echo "== octave: $*"
  octave/octave.sh "$@" --path octave/tests --eval "$run_all" || status=1
  (ulimit -s 8192 && ulimit -v "$limit_kb" &&
    octave/octave.sh "$@" --path octave/tests --eval "$run_limits") || status=1
}

status=0
run_both --build "$build"
run_both --mex-dir build/mkoctfile
exit "$status"
