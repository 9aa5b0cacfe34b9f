#!/usr/bin/env bash
# Runs octave/tests/test_small_stack.m in an Octave started under
# `ulimit -s 128` (128 KiB of stack for Octave's own thread and, by default
# attributes, for every worker thread the modules start), on one set of
# module files. Registered in CTest (tests/CMakeLists.txt) for the release
# files of a build, the mkoctfile build and the installed package.
# Usage: octave/run-small-stack.sh --build DIR | --mex-dir DIR   (as for octave/octave.sh)
#        octave/run-small-stack.sh --package PREFIX   (a package installed by
#          scripts/build-octave-package.sh --install PREFIX: its native entries)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
ulimit -s 128
run='exit(!run_tests("octave/tests/test_small_stack.m"))'
if [ "${1:-}" = "--package" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --package PREFIX" >&2; exit 2; }
  prefix=$(cd "$2" && pwd)
  exec octave-cli --no-gui --norc --quiet -H --path octave/tests \
    --eval "pkg('local_list', '$prefix/octave_packages'); pkg load obsmex; $run"
fi
exec octave/octave.sh "$@" --path octave/tests --eval "$run"
