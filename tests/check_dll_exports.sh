#!/usr/bin/env bash
# Checks a Windows module file's export and import tables, read from the file
# itself with objdump -p:
#   exports: one entry, mexFunction, by name at ordinal 1 (undecorated);
#   imports: host functions by name from libmx.dll and libmex.dll, only the
#     required ones (mxGetPr, mxGetM, mxGetN, mxGetIr, mxGetJc, mxGetNzmax,
#     mxCreateSparse, mxCreateDoubleMatrix, mxIsEmpty; mexErrMsgTxt,
#     mexPrintf; the others are looked up when called), at least mxGetPr,
#     mxGetM, mxGetN, mxGetIr, mxGetJc, mxGetNzmax, mxCreateSparse and
#     mexErrMsgTxt; from pthreadGCE2.dll, if imported at
#     all, exactly pthread_create and pthread_join; otherwise only the system's
#     own KERNEL32.dll and msvcrt.dll (no compiler runtime DLL).
# Usage: check_dll_exports.sh FILE
set -euo pipefail
file=$1
base=$(basename "$file")
objdump=objdump
command -v i686-w64-mingw32-objdump >/dev/null && objdump=i686-w64-mingw32-objdump
fail=0
report() { echo "FAIL: $*"; fail=1; }

dump=$("$objdump" -p "$file")

# Export address table entries "[   0] +base[   1] 14b0 Export RVA" give the
# ordinals; the name table "[   0] mexFunction" the names.
ordinals=$(awk '/^Export Address Table -- Ordinal Base/ { on = 1; next } on && /^$/ { on = 0 }
  on && /\+base\[/ { sub(/.*\+base\[ */, ""); sub(/\].*/, ""); print }' <<<"$dump" | tr '\n' ' ')
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^$/ { on = 0 }
  on && /\[/ { print $NF }' <<<"$dump" | tr '\n' ' ')
[ "$ordinals" = "1 " ] || report "export ordinals are '$ordinals'"
[ "$names" = "mexFunction " ] || report "exported names are '$names'"

# Imports as "DLL:function" lines.
imports=$(awk '/DLL Name:/ { dll = $3; next } /^$/ { dll = "" }
  dll != "" && /^\t[0-9a-f]+\t/ { print dll ":" $3 }' <<<"$dump")
dlls=$(cut -d: -f1 <<<"$imports" | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case "$dll" in
    libmx.dll|libmex.dll|pthreadGCE2.dll|KERNEL32.dll|msvcrt.dll) ;;
    *) report "imports from $dll" ;;
  esac
done
for fn in $(grep '^libmx.dll:' <<<"$imports" | cut -d: -f2); do
  case "$fn" in
    mxGetPr|mxGetM|mxGetN|mxGetIr|mxGetJc|mxGetNzmax|mxCreateSparse|mxCreateDoubleMatrix|mxIsEmpty) ;;
    *) report "libmx.dll import $fn" ;;
  esac
done
for fn in $(grep '^libmex.dll:' <<<"$imports" | cut -d: -f2); do
  case "$fn" in
    mexErrMsgTxt|mexPrintf) ;;
    *) report "libmex.dll import $fn" ;;
  esac
done
for want in libmx.dll:mxGetPr libmx.dll:mxGetM libmx.dll:mxGetN libmx.dll:mxGetIr libmx.dll:mxGetJc \
            libmx.dll:mxGetNzmax libmx.dll:mxCreateSparse libmex.dll:mexErrMsgTxt; do
  grep -qx "$want" <<<"$imports" || report "import $want missing"
done
threads=$(grep '^pthreadGCE2.dll:' <<<"$imports" | cut -d: -f2 | sort | tr '\n' ' ' || true)
[ -z "$threads" ] || [ "$threads" = "pthread_create pthread_join " ] ||
  report "pthreadGCE2.dll imports are '$threads'"

[ $fail -eq 0 ] && echo "exports and imports of $base as required (threads: ${threads:-none})"
exit $fail
