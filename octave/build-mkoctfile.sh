#!/usr/bin/env bash
# Builds every module from its sources with Octave's own build command,
# `mkoctfile --mex`, against Octave's mex.h, the way a user without our CMake
# build would: each module's sources (as listed in its obs_add_module line)
# with the shared support sources, into OUTDIR/<name>.mex, the help file
# copied beside it. The version stamp is left out: Octave does not ask for it.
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

# Same arithmetic rules as the CMake build: no fused multiply-add.
export CXXFLAGS="-O2 -std=c++17 -Wall -Wextra -ffp-contract=off"
support=("$root/support/host_boundary.cpp" "$root/support/block_driver.cpp" "$root/support/host_optional.cpp")

built=0
for list in "$root"/*/CMakeLists.txt; do
  dir=$(dirname "$list")
  # obs_add_module(<name> <sources>...) on one line.
  line=$(grep -E '^[[:space:]]*obs_add_module\(' "$list" || true)
  [ -z "$line" ] && continue
  read -r -a words <<<"$(echo "$line" | sed -E 's/^[[:space:]]*obs_add_module\(([^)]*)\).*/\1/')"
  name=${words[0]}
  sources=()
  for src in "${words[@]:1}"; do sources+=("$dir/$src"); done
  echo "mkoctfile --mex $name"
  # mkoctfile writes its objects to temporary files; warnings must not pass unnoticed.
  log=$(mkoctfile --mex -I"$root/support" -I"$root/kernels" -o "$out/$name.mex" "${sources[@]}" "${support[@]}" 2>&1)
  if [ -n "$log" ]; then
    echo "$log" >&2
    echo "build-mkoctfile.sh: $name did not build cleanly" >&2
    exit 1
  fi
  [ -e "$dir/$name.m" ] && cp "$dir/$name.m" "$out/$name.m"
  built=$((built + 1))
done
[ "$built" -gt 0 ] || { echo "build-mkoctfile.sh: no module found" >&2; exit 1; }
