#!/usr/bin/env bash
# Checks a Linux module file's dynamic section, read from the file itself:
#   exports: mexFunction and mexVersion only, both at the default version MEX;
#   version definitions: the base entry named after the file, and MEX;
#   version needs: libmx.so at v7.0 and v7.3, libmex.so at v7.0, besides the C/C++ runtime's;
#   NEEDED: libmx.so, libmex.so, libmat.so, libpthread.so.0, libc.so.6 and any given with --needed.
# Usage: check_exports.sh FILE [--needed LIB]...
set -euo pipefail
file=$1; shift
needed=(libmx.so libmex.so libmat.so libpthread.so.0 libc.so.6)
while [ $# -gt 0 ]; do
  case "$1" in
    --needed) needed+=("$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
base=$(basename "$file")
fail=0
report() { echo "FAIL: $*"; fail=1; }

exports=$(readelf --dyn-syms -W "$file" | awk 'NR > 3 && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" { print $8 }' | sort | tr '\n' ' ')
[ "$exports" = "mexFunction@@MEX mexVersion@@MEX " ] || report "exports are '$exports'"

vd=$(readelf -V -W "$file" | awk '/Version definition section/ { on = 1; next } /^Version/ { on = 0 } on && /Name:/ { for (i = 1; i <= NF; i++) if ($i == "Flags:") f = $(i + 1); print f, $NF }' | tr '\n' ';')
[ "$vd" = "BASE $base;none MEX;" ] || report "version definitions are '$vd'"

# Version needs as "file:version" pairs.
vn=$(readelf -V -W "$file" | awk '/Version needs section/ { on = 1; next } /^Version/ && !/needs/ { on = 0 }
  on && /File:/ { for (i = 1; i <= NF; i++) if ($i == "File:") f = $(i + 1) }
  on && /Name:/ { for (i = 1; i <= NF; i++) if ($i == "Name:") print f ":" $(i + 1) }' | sort | tr '\n' ' ')
for want in libmx.so:v7.0 libmx.so:v7.3 libmex.so:v7.0; do
  [[ " $vn " == *" $want "* ]] || report "version need $want missing (have: $vn)"
done
for have in $vn; do
  case "$have" in
    libmx.so:v7.0|libmx.so:v7.3|libmex.so:v7.0|libc.so.6:*|libm.so.6:*|libstdc++.so.6:*|libgcc_s.so.1:*) ;;
    *) report "unexpected version need $have" ;;
  esac
done

dyn=$(readelf -d -W "$file" | awk '/NEEDED/ { gsub(/[\[\]]/, "", $NF); print $NF }' | tr '\n' ' ')
for lib in "${needed[@]}"; do
  [[ " $dyn " == *" $lib "* ]] || report "NEEDED $lib missing (have: $dyn)"
done

[ $fail -eq 0 ] && echo "exports, versions and NEEDED of $base as required"
exit $fail
