#!/usr/bin/env bash
# Checks a Windows file's header, export and import tables, read from the file
# itself with objdump -p, against the host functions table (host/host_functions.txt):
#   machine: i386 (PE32) or x86-64 (PE32+), as given;
# a module file:
#   exports: one entry, mexFunction, by name at ordinal 1 (undecorated);
#   imports: from libmx.dll and libmex.dll by name only the table's functions
#     of use `every` or `some` of that library, under the build's names (the
#     plain ones on 32-bit Windows, the table's win64 column on 64-bit), and
#     every one of use `every`; the optional ones never (looked up when
#     called); besides, only the system's own KERNEL32.dll and msvcrt.dll, and
#     on 32-bit Windows pthreadGCE2.dll for exactly pthread_create and
#     pthread_join (64-bit: the threads library is linked in);
# a stand-in host library (--host, libmx.dll or libmex.dll):
#   its exported host functions are exactly the table's functions of that
#     library, under the build's names.
# Usage: check_dll_exports.sh --functions TABLE --machine i386|x86-64 [--host] FILE
set -euo pipefail
table= machine= host=0
while [ $# -gt 1 ]; do
  case "$1" in
    --functions) table=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --host) host=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
file=$1
base=$(basename "$file")
case "$machine" in
  i386) format=pei-i386 magic=010b objdump=i686-w64-mingw32-objdump ;;
  x86-64) format=pei-x86-64 magic=020b objdump=x86_64-w64-mingw32-objdump ;;
  *) echo "--machine must be i386 or x86-64" >&2; exit 2 ;;
esac
command -v "$objdump" >/dev/null || objdump=objdump
fail=0
report() { echo "FAIL: $*"; fail=1; }

dump=$("$objdump" -p "$file" 2>&1) || { echo "FAIL: $base cannot be read as $format: $dump"; exit 1; }
grep -q "file format $format\$" <<<"$dump" || report "not $format: $(grep -m1 'file format' <<<"$dump")"
grep -Eq "^Magic[[:space:]]+$magic" <<<"$dump" || report "optional header magic is not $magic"

# The table's functions as "library use name" under this build's names.
functions=$(awk -v col=$([ "$machine" = x86-64 ] && echo 5 || echo 1) \
  '/^[A-Za-z]/ { print $2, $3, $col }' "$table")
# names LIBRARY USE...: the names of that library with one of the uses.
names() {
  local lib=$1; shift
  awk -v lib="$lib" -v uses=" $* " '$1 == lib && index(uses, " " $2 " ") { print $3 }' <<<"$functions"
}

# Export address table entries "[   0] +base[   1] 14b0 Export RVA" give the
# ordinals; the name table "[   0] mexFunction" the names.
ordinals=$(awk '/^Export Address Table -- Ordinal Base/ { on = 1; next } on && /^$/ { on = 0 }
  on && /\+base\[/ { sub(/.*\+base\[ */, ""); sub(/\].*/, ""); print }' <<<"$dump" | tr '\n' ' ')
exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^$/ { on = 0 }
  on && /\[/ { print $NF }' <<<"$dump")

if [ $host -eq 1 ]; then
  case "$base" in
    libmx.dll) lib=mx ;;
    libmex.dll) lib=mex ;;
    *) echo "--host takes libmx.dll or libmex.dll" >&2; exit 2 ;;
  esac
  have=$(grep -E '^(mx|mex)' <<<"$exported" | sort | tr '\n' ' ' || true)
  want=$(names $lib every some optional standin | sort | tr '\n' ' ')
  [ "$have" = "$want" ] || report "$base exports host functions '$have', the table has '$want'"
  [ $fail -eq 0 ] && echo "header and host function exports of $base as in the table"
  exit $fail
fi

[ "$ordinals" = "1 " ] || report "export ordinals are '$ordinals'"
[ "$(tr '\n' ' ' <<<"$exported")" = "mexFunction " ] || report "exported names are '$exported'"

# Imports as "DLL:function" lines, from the entries that follow "DLL Name:",
# the function's name last: "\t1b26c\t   19  mxCreateSparse" (binutils
# 2.40) or "\t0001a170  <none>  0012  mxCreateSparse" (binutils 2.44).
imports=$(awk '/DLL Name:/ { dll = $3; next } /^$/ { dll = "" }
  dll != "" && /^\t[0-9a-f]+[ \t]/ { print dll ":" $NF }' <<<"$dump")
dlls=$(cut -d: -f1 <<<"$imports" | sort -u | tr '\n' ' ')
allowed="libmx.dll libmex.dll KERNEL32.dll msvcrt.dll"
[ "$machine" = i386 ] && allowed+=" pthreadGCE2.dll"
for dll in $dlls; do
  [[ " $allowed " == *" $dll "* ]] || report "imports from $dll"
done
for lib in mx mex; do
  may=" $(names $lib every some | tr '\n' ' ') "
  for fn in $(grep "^lib$lib.dll:" <<<"$imports" | cut -d: -f2); do
    [[ "$may" == *" $fn "* ]] || report "lib$lib.dll import $fn is not a module function of the table"
  done
  for want in $(names $lib every); do
    grep -qx "lib$lib.dll:$want" <<<"$imports" || report "import lib$lib.dll:$want missing"
  done
done
threads=$(grep '^pthreadGCE2.dll:' <<<"$imports" | cut -d: -f2 | sort | tr '\n' ' ' || true)
[ -z "$threads" ] || [ "$threads" = "pthread_create pthread_join " ] ||
  report "pthreadGCE2.dll imports are '$threads'"

[ $fail -eq 0 ] && echo "header, exports and imports of $base as required (imports from: $dlls)"
exit $fail
