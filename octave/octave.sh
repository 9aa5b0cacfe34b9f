#!/usr/bin/env bash
# Starts GNU Octave on the module files of a CMake build, unchanged. Octave
# loads MEX files only under the extension .mex, so <build>/octave/mex gets a
# link name.mex -> name.mexa64 (or name.mexglx; and name.m -> the help file)
# for every module file of the build; the empty libmx/libmex/libmat of
# <build>/octave/shims go on the library path, so the modules' NEEDED
# libraries are found and every host function binds to Octave's own.
#
# An Octave whose MEX functions live in liboctmex (11 and later) loads a MEX
# file only if an int __octave_mex_soversion__ with liboctmex's SOVERSION is
# found in the file or its dependencies. The module files carry none: for such
# an Octave the stand-ins come from <build>/octave/shims-soversion-N, where
# libmex.so defines it with the value N read from the running Octave's
# liboctmex (its SONAME, as octave-cli names it), compiled with cc on first
# use. An Octave without liboctmex gets the plain stand-ins, without it.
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

soversion=$(ldd "$(command -v octave-cli)" 2>/dev/null |
  sed -n 's/^[[:space:]]*liboctmex\.so\.\([0-9][0-9]*\)[[:space:]].*/\1/p' | head -1 || true)
if [ -n "$soversion" ]; then
  versioned="$build/octave/shims-soversion-$soversion"
  if [ ! -e "$versioned/libmex.so" ]; then
    if ! command -v cc >/dev/null; then
      echo "octave.sh: this Octave needs a libmex.so stand-in with its MEX SOVERSION $soversion; install a C compiler (cc) to make it" >&2
      exit 2
    fi
    mkdir -p "$versioned"
    cp "$shims/libmx.so" "$shims/libmat.so" "$versioned/"
    printf 'const int __octave_mex_soversion__ = %s;\n' "$soversion" >"$versioned/soversion.c"
    cc -shared -fPIC -nostdlib -o "$versioned/libmex.so.tmp" "$versioned/soversion.c"
    mv "$versioned/libmex.so.tmp" "$versioned/libmex.so"
  fi
  shims=$versioned
fi

layout="$build/octave/mex"
rm -rf "$layout"
mkdir -p "$layout"
count=0
while IFS= read -r file; do
  name=$(basename "${file%.mex*}")
  ln -s "$file" "$layout/$name.mex"
  help="$(dirname "$file")/$name.m"
  [ -e "$help" ] && ln -s "$help" "$layout/$name.m"
  count=$((count + 1))
done < <(find "$build" -mindepth 2 -maxdepth 2 \( -name '*.mexa64' -o -name '*.mexglx' \) \
           -not -path '*/CMakeFiles/*' | sort)
if [ "$count" -eq 0 ]; then
  echo "octave.sh: no .mexa64 or .mexglx files under $build; build it first" >&2
  exit 2
fi

export LD_LIBRARY_PATH="$shims${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec octave-cli "${octave_args[@]}" --path "$layout" "$@"
