#!/usr/bin/env bash
# Runs the Octave tests (octave/tests, %! blocks) on one set of module files,
# judged by exit status: the module tests, then the thread driver's failure
# tests in a second Octave under an address-space limit. Registered in CTest
# (tests/CMakeLists.txt) for the release files of a build, for the mkoctfile
# build of the same sources and for the native entries of the obsmex package.
# Usage: octave/run-tests.sh --build DIR | --mex-dir DIR   (as for octave/octave.sh)
#        octave/run-tests.sh --package PREFIX BUILD_DIR
#          builds the package, installs it into PREFIX (its own package list,
#          nothing in the user's Octave), runs the tests from the package's
#          own copy with `pkg load obsmex`, then compares the native entries
#          with BUILD_DIR's MEX files bit for bit (test_native.m)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t modules < <(scripts/modules.sh)
tests=()
for m in "${modules[@]}"; do tests+=("test_$m.m"); done
tests+=(test_argument_classes.m test_oracle.m)
# Print which files are tested, then run the tests.
cell=$(printf '"%s", ' "${modules[@]}")
show="for m = {${cell%, }}, printf(\"%-12s %s -> %s\\n\", m{1}, which(m{1}), canonicalize_file_name(which(m{1}))); end"
# About 2 GB of address space and 8 MB thread stacks: room for Octave, not for
# 1000 worker threads.
limit_kb=2000000

if [ "${1:-}" = "--package" ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --package PREFIX BUILD_DIR" >&2; exit 2; }
  prefix=$2
  build=$3
  rm -rf "$prefix"
  scripts/build-octave-package.sh --install "$prefix" >/dev/null
  prefix=$(cd "$prefix" && pwd)
  use_pkg="pkg('local_list', '$prefix/octave_packages');"
  dir="fullfile(pkg('list', 'obsmex'){1}.dir, 'tests')"
  run() { octave-cli --no-gui --norc --quiet -H --eval "$use_pkg pkg load obsmex; addpath($dir); $1"; }
  names=$(for t in "${tests[@]}"; do printf 'fullfile(%s, "%s"),' "$dir" "$t"; done)
  status=0
  run "$show; exit(!run_tests(${names%,}))" || status=1
  (ulimit -s 8192 && ulimit -v "$limit_kb" &&
    run "exit(!run_tests(fullfile($dir, 'test_limits.m')))") || status=1
  (ulimit -v "$limit_kb" &&
    octave/octave.sh --build "$build" --path octave/tests \
      --eval "$use_pkg exit(!run_tests('octave/tests/test_native.m'))") || status=1
  exit "$status"
fi

list=$(printf '"octave/tests/%s",' "${tests[@]}")
status=0
octave/octave.sh "$@" --path octave/tests --eval "$show; exit(!run_tests(${list%,}))" || status=1
(ulimit -s 8192 && ulimit -v "$limit_kb" &&
  octave/octave.sh "$@" --path octave/tests --eval 'exit(!run_tests("octave/tests/test_limits.m"))') || status=1
exit "$status"
