#!/usr/bin/env bash
# Checks a Linux module file's dynamic section, read from the file itself,
# against the host functions table (host/host_functions.txt, --functions):
#   exports: mexFunction and mexVersion only, both at the default version MEX;
#   version definitions: the base entry named after the file, and MEX;
#   version needs: libmx.so and libmex.so at the versions of the table's
#     functions of use `every`, at most those of use `every` or `some`; the C
#     library's at most at the ceiling: x86-64 GLIBC_2.2.5 (GLIBC_2.17 for a
#     function the C library given with --libc has at no older version), i386
#     GLIBC_2.3, aarch64 GLIBC_2.17 (its first); nothing of the C++ runtime
#     (GLIBCXX, CXXABI, GCC) but with --sanitized (instrumented modules that
#     unwind through the runtime);
#   imports: host functions only those of the table of use `every` or `some`,
#     each at its version, and every one of use `every`; the optional ones only
#     as weak references without a version; no other host function;
#   NEEDED: libmx.so, libmex.so, libmat.so, libpthread.so.0, libc.so.6 and any given with --needed.
# Usage: check_exports.sh FILE --functions TABLE [--libc LIBC] [--sanitized] [--needed LIB]...
set -euo pipefail
file=$1; shift
needed=(libmx.so libmex.so libmat.so libpthread.so.0 libc.so.6)
libc= sanitized=0 table=
while [ $# -gt 0 ]; do
  case "$1" in
    --functions) table=$2; shift 2 ;;
    --libc) libc=$2; shift 2 ;;
    --sanitized) sanitized=1; shift ;;
    --needed) needed+=("$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$table" ] || { echo "--functions TABLE is required" >&2; exit 2; }
base=$(basename "$file")
fail=0
report() { echo "FAIL: $*"; fail=1; }

# The table's rows as "name library use version", and the host libraries'
# version needs of use `every` (required) and of `every` or `some` (allowed).
functions=$(awk '/^[A-Za-z]/ { print $1, $2, $3, $4 }' "$table")
host_needs() { awk -v uses=" $* " 'index(uses, " " $3 " ") { print "lib" $2 ".so:" $4 }' <<<"$functions" | sort -u; }
required_needs=$(host_needs every)
allowed_needs=" $(host_needs every some | tr '\n' ' ') "

exports=$(readelf --dyn-syms -W "$file" | awk 'NR > 3 && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" { print $8 }' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction@@MEX mexVersion@@MEX " ] || report "exports are '$exports'"

vd=$(readelf -V -W "$file" | awk '/Version definition section/ { on = 1; next } /^Version/ { on = 0 } on && /Name:/ { for (i = 1; i <= NF; i++) if ($i == "Flags:") f = $(i + 1); print f, $NF }' | tr '\n' ';')
[ "$vd" = "BASE $base;none MEX;" ] || report "version definitions are '$vd'"

# Version needs as "file:version" pairs.
vn=$(readelf -V -W "$file" | awk '/Version needs section/ { on = 1; next } /^Version/ && !/needs/ { on = 0 }
  on && /File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") f = $(i + 1) }
  on && /Name:/ { for (i = 1; i <= NF; i++) if ($i == "Name:") print f ":" $(i + 1) }' | sort | tr '\n' ' ')
for want in $required_needs; do
  [[ " $vn " == *" $want "* ]] || report "version need $want missing (have: $vn)"
done
if [ "$(readelf -h "$file" | awk '/Machine:/ { print $2 }')" = AArch64 ]; then
  base_glibc=GLIBC_2.17 ceiling=GLIBC_2.17
elif [ "$(readelf -h "$file" | awk '/Class:/ { print $2 }')" = ELF64 ]; then
  base_glibc=GLIBC_2.2.5 ceiling=GLIBC_2.17
else
  base_glibc=GLIBC_2.3 ceiling=GLIBC_2.3
fi
# at_most A B: version A is not newer than version B.
at_most() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]; }
for have in $vn; do
  [[ "$allowed_needs" == *" $have "* ]] && continue
  case "$have" in
    libc.so.6:GLIBC_*|libm.so.6:GLIBC_*|libpthread.so.0:GLIBC_*)
      at_most "${have#*:}" $ceiling || report "version need $have above $ceiling" ;;
    libstdc++.so.6:*|libgcc_s.so.1:*) [ $sanitized -eq 1 ] || report "unexpected version need $have" ;;
    *) report "unexpected version need $have" ;;
  esac
done

# Imports as "name@version binding" ("name binding" without a version).
imports=$(readelf --dyn-syms -W "$file" | awk 'NR > 3 && $7 == "UND" && $8 != "" { print $8, $5 }')
seen=""
while read -r sym bind; do
  name=${sym%%@*} version=
  [[ "$sym" == *@* ]] && version=${sym#*@}
  row=$(awk -v n="$name" '$1 == n' <<<"$functions")
  if [ -n "$row" ]; then
    read -r _ _ use want <<<"$row"
    case "$use" in
      every|some) ;;
      optional) want=optional ;;
      *) report "imports $sym, a function of the stand-in host's own (use $use)"; continue ;;
    esac
    seen+=" $name"
  elif [[ "$name" == mx* || "$name" == mex* ]]; then
    report "imports host function $sym, which is not in the table"; continue
  else
    want=other
  fi
  case $want in
    optional) [ -z "$version" ] && [ "$bind" = WEAK ] || report "$sym ($bind) must be a weak reference without a version" ;;
    other)
      [[ "$version" != GLIBC_* ]] && continue
      # Above the base version only where the C library has no older one.
      at_most "$version" $base_glibc && continue
      if at_most "$version" $ceiling && [ -n "$libc" ] &&
         ! objdump -T "$libc" | awk -v n="$name" -v v="$base_glibc" '$NF == n && ($(NF-1) == v || $(NF-1) == "(" v ")")' | grep -q .; then
        continue
      fi
      report "$sym: C library binding above $base_glibc" ;;
    *) [ "$version" = $want ] || report "$sym not bound at $want" ;;
  esac
done <<<"$imports"
for want in $(awk '$3 == "every" { print $1 }' <<<"$functions"); do
  [[ " $seen " == *" $want "* ]] || report "import $want missing"
done

dyn=$(readelf -d -W "$file" | awk '/NEEDED/ { gsub(/[\[\]]/, "", $NF); print $NF }' | tr '\n' ' ')
for lib in "${needed[@]}"; do
  [[ " $dyn " == *" $lib "* ]] || report "NEEDED $lib missing (have: $dyn)"
done

[ $fail -eq 0 ] && echo "exports, versions and NEEDED of $base as required"
exit $fail
