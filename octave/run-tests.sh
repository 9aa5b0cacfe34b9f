#!/usr/bin/env bash
# Runs the Octave tests (octave/tests, %! blocks) on one set of module files,
# judged by exit status: the module tests, then the thread driver's failure
# tests in a second Octave under an address-space limit. Registered in CTest
# (tests/CMakeLists.txt) for the release files of a build and for the
# mkoctfile build of the same sources.
# Usage: octave/run-tests.sh --build DIR | --mex-dir DIR   (as for octave/octave.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tests=(octave/tests/test_obsresid.m octave/tests/test_obsresidvar.m octave/tests/test_obscenter.m
       octave/tests/test_argument_classes.m)
list=$(printf '"%s",' "${tests[@]}")
# Print which files are tested, then run the tests.
show='for m = {"obsresid", "obsresidvar", "obscenter"}, printf("%-12s %s -> %s\n", m{1}, which(m{1}), canonicalize_file_name(which(m{1}))); end'
# About 2 GB of address space and 8 MB thread stacks: room for Octave, not for
# 1000 worker threads.
limit_kb=2000000

status=0
octave/octave.sh "$@" --path octave/tests --eval "$show; exit(!run_tests(${list%,}))" || status=1
(ulimit -s 8192 && ulimit -v "$limit_kb" &&
  octave/octave.sh "$@" --path octave/tests --eval 'exit(!run_tests("octave/tests/test_limits.m"))') || status=1
exit "$status"
