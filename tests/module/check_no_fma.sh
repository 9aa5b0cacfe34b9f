#!/usr/bin/env bash
# Checks that no module file holds a fused multiply-add: every result is the
# plain IEEE evaluation, a rounded product then a rounded sum, on every build.
# Disassembles each FILE (ELF or PE, x86 or aarch64) with the objdump that
# reads it and fails on any instruction that multiplies and adds with one
# rounding: x86's FMA3 and FMA4 families (vfmadd*, vfmsub*, vfnmadd*,
# vfnmsub*, vfmaddsub*, vfmsubadd*, their AVX-512 forms among them) and
# aarch64's (fmadd, fmsub, fnmadd, fnmsub, fmla, fmls and their widening
# forms, SVE's fmad, fmsb, fnmad, fnmsb, fnmla, fnmls).
# Usage: check_no_fma.sh FILE...   (an aarch64 file is read with
#   aarch64-linux-gnu-objdump where the host's objdump is not for it)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
fused='^(vfn?m(add|sub)|fn?m(add|sub|la|ls|ad|sb))'
fail=0
for file in "$@"; do
  base=$(basename "$file")
  tool=objdump
  # ELF machine 0xb7 (AArch64), read from the header.
  if [ "$(od -An -tx1 -j18 -N2 "$file" 2>/dev/null | tr -d ' ')" = b700 ] &&
     [ "$(uname -m)" != aarch64 ] && command -v aarch64-linux-gnu-objdump >/dev/null; then
    tool=aarch64-linux-gnu-objdump
  fi
  listing=$("$tool" -d --no-show-raw-insn "$file" 2>&1) || {
    echo "FAIL: $base cannot be disassembled with $tool: $listing"
    fail=1
    continue
  }
  # Instruction lines are "address:<tab>mnemonic operands"; the last line
  # printed is the count of instructions and of fused ones.
  result=$(awk -F'\t' -v fused="$fused" '
    /^ *[0-9a-f]+:\t/ {
      n++; split($2, w, " ")
      if (w[1] ~ fused && f++ < 10) print "  " $0
    }
    END { print n + 0, f + 0 }' <<<"$listing")
  read -r total found <<<"$(tail -n 1 <<<"$result")"
  if [ "$total" -eq 0 ]; then
    echo "FAIL: $base: no instructions disassembled by $tool"
    fail=1
  elif [ "$found" -gt 0 ]; then
    echo "FAIL: $base: $found fused multiply-add instructions (of $total), the first of them:"
    sed '$d' <<<"$result"
    fail=1
  else
    echo "$base: no fused multiply-add in $total instructions"
  fi
done
exit $fail
