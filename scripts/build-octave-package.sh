#!/usr/bin/env bash
# Builds the Octave package dist/obsmex-<version>.tar.gz: DESCRIPTION, COPYING,
# INDEX, inst/ (the test files and their helpers under inst/tests/, which
# `pkg load` leaves off the path) and src/ (the gateways with their help
# files, the shared sources, the native adapter, and the Makefile that
# `pkg install` runs with mkoctfile with the arithmetic flags file and its
# reader). `pkg install` of the archive builds one native entry <module>.oct
# per module; `pkg load obsmex` puts them on the path.
#
# With --install PREFIX the archive is also installed into PREFIX (package
# folder and package list there, nothing in the user's own Octave).
#
# Usage: scripts/build-octave-package.sh [--install PREFIX]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

name=obsmex
version=1.0.0
mapfile -t modules < <(scripts/modules.sh)
# The shared sources the gateways compile with, copied under the same paths:
# every source of support/ but the Linux version stamp, and kernels/; the
# package's Makefile compiles every .cpp among them.
shared=()
for f in support/*.h support/*.cpp kernels/*.h kernels/*.inc kernels/*.cpp; do
  [ -e "$f" ] && [ "$f" != support/mexversion.cpp ] && shared+=("$f")
done

prefix=""
if [ "${1:-}" = "--install" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 [--install PREFIX]" >&2; exit 2; }
  prefix=$2
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/$name-$version"
mkdir -p "$pkg/inst/tests" "$pkg/src/native"

cp octave/package/COPYING "$pkg/"
# INDEX from the module list, titled as DESCRIPTION.
scripts/modules.sh --index "$name >> $(sed -n 's/^Title: //p' octave/package/DESCRIPTION.in)" >"$pkg/INDEX"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(git log -1 --format=%cs 2>/dev/null || date +%F)/" \
  octave/package/DESCRIPTION.in >"$pkg/DESCRIPTION"
cp octave/package/Makefile modules.txt cmake/arith-flags.txt cmake/arith-flags.sh "$pkg/src/"
cp octave/native/mex.h octave/native/octave_host.h octave/native/octave_host.cc \
   octave/native/entry.h octave/native/help-entry.sh "$pkg/src/native/"
for f in "${shared[@]}"; do
  mkdir -p "$pkg/src/$(dirname "$f")"
  cp "$f" "$pkg/src/$f"
done
for m in "${modules[@]}"; do
  mkdir -p "$pkg/src/$m"
  cp "$m/$m.cpp" "$m/$m.m" "$pkg/src/$m/"
done
# The tests and their helpers (class folders included), but for the
# comparison with the MEX files, which needs them beside the package.
cp -R octave/tests/. "$pkg/inst/tests/"
rm "$pkg/inst/tests/"{test_native.m,obs_both.m,obs_assert_same.m}

mkdir -p dist
archive="$root/dist/$name-$version.tar.gz"
tar -C "$stage" --owner=0 --group=0 -czf "$archive" "$name-$version"
echo "$archive"

if [ -n "$prefix" ]; then
  mkdir -p "$prefix/packages"
  prefix=$(cd "$prefix" && pwd)
  # The prefix's own package list, so that nothing reaches the user's Octave.
  # The build must be warning-free: pkg shows the compiler's output only when
  # verbose, so it is kept and searched.
  log=$(octave-cli --no-gui --norc --quiet -H --eval "
    pkg ('prefix', '$prefix/packages', '$prefix/packages');
    pkg ('local_list', '$prefix/octave_packages');
    pkg ('install', '-local', '-verbose', '$archive');" 2>&1) || {
    echo "$log" >&2
    echo "build-octave-package.sh: pkg install failed" >&2
    exit 1
  }
  if grep -qE '(: warning: |^warning: )' <<<"$log"; then
    grep -E '(: warning: |^warning: )' -A3 <<<"$log" >&2
    echo "build-octave-package.sh: the package did not build cleanly" >&2
    exit 1
  fi
fi
