#!/usr/bin/env bash
# Builds every module from its sources with Octave's own build command,
# `mkoctfile --mex`, against Octave's mex.h, the way a user without our CMake
# build would. Every module of modules.txt is a top-level folder <name>/ that
# holds its gateway <name>.cpp and its help file <name>.m; its sources are the
# .cpp files of that folder, compiled with every source of support/ but the
# version stamp (Octave does not ask for it), into OUTDIR/<name>.mex, the help
# file copied beside it.
#
# Usage: octave/build-mkoctfile.sh [OUTDIR]   (default: build/mkoctfile)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/mkoctfile"}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! command -v mkoctfile >/dev/null; then
  echo "build-mkoctfile.sh: mkoctfile not found; install it with scripts/install-deps.sh octave" >&2
  exit 2
fi

# The arithmetic flags of every build (cmake/arith-flags.txt) that apply to
# the compiler mkoctfile runs (unquoted: its CXX may carry options).
arith=$(sh "$root/cmake/arith-flags.sh" "$root/cmake/arith-flags.txt" $(mkoctfile -p CXX))
export CXXFLAGS="-O2 -std=c++17 -Wall -Wextra $arith"
support=()
for src in "$root"/support/*.cpp; do
  [ "$(basename "$src")" = mexversion.cpp ] || support+=("$src")
done

built=0
for name in $("$root"/scripts/modules.sh); do
  dir=$root/$name
  sources=("$dir"/*.cpp)
  echo "mkoctfile --mex $name"
  # mkoctfile writes its objects to temporary files; warnings must not pass unnoticed.
  log=$(mkoctfile --mex -I"$root/support" -I"$root/kernels" -o "$out/$name.mex" "${sources[@]}" "${support[@]}" 2>&1)
  if [ -n "$log" ]; then
    echo "$log" >&2
    echo "build-mkoctfile.sh: $name did not build cleanly" >&2
    exit 1
  fi
  cp "$dir/$name.m" "$out/$name.m"
  built=$((built + 1))
done
[ "$built" -gt 0 ] || { echo "build-mkoctfile.sh: no module found" >&2; exit 1; }
