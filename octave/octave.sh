#!/usr/bin/env bash
# Starts GNU Octave on the module files of a CMake build, unchanged. Octave
# loads MEX files only under the extension .mex, so <build>/octave/mex gets a
# link name.mex -> name.mexa64 (and name.m -> the help file) for every module
# file of the build; the empty libmx/libmex/libmat of <build>/octave/shims go
# on the library path, so the modules' NEEDED libraries are found and every
# host function binds to Octave's own.
#
# Usage: octave/octave.sh [--build DIR | --mex-dir DIR] [octave-cli arguments...]
#   --build DIR    CMake build whose .mexa64 files are used (default: build/release)
#   --mex-dir DIR  a folder that already holds loadable name.mex files (for example
#                  the mkoctfile build): put on the path as it is, no shims
# Example: octave/octave.sh --eval 'help obsresid'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build="$root/build/release"
mexdir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --mex-dir) mexdir=$(cd "$2" && pwd); shift 2 ;;
    *) break ;;
  esac
done

if ! command -v octave-cli >/dev/null; then
  echo "octave.sh: octave-cli not found; install it with scripts/install-deps.sh octave" >&2
  exit 2
fi

# -H: no command history, which also keeps --eval runs quiet at exit.
octave_args=(--no-gui --norc --quiet -H)

if [ -n "$mexdir" ]; then
  exec octave-cli "${octave_args[@]}" --path "$mexdir" "$@"
fi

shims="$build/octave/shims"
for lib in mx mex mat; do
  if [ ! -e "$shims/lib$lib.so" ]; then
    echo "octave.sh: $shims/lib$lib.so missing; build the target octave_shims of $build" >&2
    exit 2
  fi
done

layout="$build/octave/mex"
rm -rf "$layout"
mkdir -p "$layout"
count=0
while IFS= read -r file; do
  name=$(basename "$file" .mexa64)
  ln -s "$file" "$layout/$name.mex"
  help="$(dirname "$file")/$name.m"
  [ -e "$help" ] && ln -s "$help" "$layout/$name.m"
  count=$((count + 1))
done < <(find "$build" -mindepth 2 -maxdepth 2 -name '*.mexa64' -not -path '*/CMakeFiles/*' | sort)
if [ "$count" -eq 0 ]; then
  echo "octave.sh: no .mexa64 files under $build; build it first" >&2
  exit 2
fi

export LD_LIBRARY_PATH="$shims${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec octave-cli "${octave_args[@]}" --path "$layout" "$@"
