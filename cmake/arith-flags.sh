#!/bin/sh
# Prints the arithmetic flags of cmake/arith-flags.txt (FLAGS_FILE) that apply
# to a compiler: the lines of condition `all`, and those whose condition is a
# macro that the compiler, with the given flags, predefines.
# Usage: arith-flags.sh FLAGS_FILE COMPILER [COMPILER_FLAG...]
# Example: arith-flags.sh cmake/arith-flags.txt g++ -m32   ->  -ffp-contract=off -msse2 -mfpmath=sse
set -eu
file=$1
shift
macros=$("$@" -dM -E -x c++ /dev/null | awk '$1 == "#define" { print $2 }')
flags=""
while read -r condition rest; do
  case "$condition" in
    ''|'#'*) continue ;;
    all) flags="$flags $rest" ;;
    *) if printf '%s\n' "$macros" | grep -qx "$condition"; then flags="$flags $rest"; fi ;;
  esac
done <"$file"
echo $flags
