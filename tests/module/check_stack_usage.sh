#!/usr/bin/env bash
# Checks the stack frames of the module builds: every function compiled into
# a module (the .su files that -fstack-usage writes beside the objects under
# the given folders) takes at most LIMIT bytes of stack (default 16384), and
# none a frame of unbounded size. A host may run a module on a thread with a
# small stack, and worker threads get the same limit; the modules' scratch
# comes from the heap.
# Usage: check_stack_usage.sh [--limit BYTES] DIR...
set -euo pipefail
limit=16384
if [ "${1:-}" = "--limit" ]; then
  limit=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--limit BYTES] DIR..." >&2; exit 2; }

files=$(find "$@" -name '*.su' -type f | sort)
[ -n "$files" ] || { echo "check_stack_usage.sh: no .su files under $*" >&2; exit 1; }

# Each line: file:line:column:function<TAB>bytes<TAB>static|dynamic|dynamic,bounded
# shellcheck disable=SC2086
report=$(awk -F'\t' -v limit="$limit" '
  { frames++
    if ($2 + 0 > max) { max = $2 + 0; maxName = $1 }
    if ($2 + 0 > limit || $3 == "dynamic") { bad++; print "  " $2 " bytes (" $3 "): " $1 } }
  END { printf "%d frames in %d files, largest %d bytes: %s\n", frames, ARGC - 1, max, maxName
        exit bad > 0 }' $files) && status=0 || status=$?
echo "$report"
if [ "$status" -ne 0 ]; then
  echo "check_stack_usage.sh: frames over $limit bytes or of unbounded size" >&2
  exit 1
fi
