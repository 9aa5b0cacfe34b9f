#!/usr/bin/env bash
# Checks that no call crosses from one instruction set to another with vector
# lanes (kernels/lanes.h): in each given file, every function left out of line
# whose name mentions a vector lane type is one of that type's own operations
# (compiled for its target) or a path entry. Any other one (a kernel template
# over the lane type that was not inlined into its entry, or a clone of one)
# is compiled for the build's own target and would pass the lanes to the lane
# operations across that boundary.
# Usage: check_lane_calls.sh FILE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }
nm=${NM:-nm}

lanes='T(Sse2|Avx2|Neon)Lanes'
ops='Transpose|MaxInto|OrInto|AbsInto|RoundInto'
own="^([A-Za-z_:]+ )?obs_kernels::($lanes::|($ops)\\(obs_kernels::$lanes[ &*]|TPathEntry<obs_kernels::$lanes>::Run<)"
status=0
for f in "$@"; do
  symbols=$("$nm" -C --defined-only "$f" | awk '$2 ~ /^[tTwW]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
  over=$(grep -E "obs_kernels::$lanes" <<<"$symbols" || true)
  bad=$(grep -Ev "$own" <<<"$over" || true)
  echo "$f: $(grep -c . <<<"$over" || true) functions over vector lanes out of line"
  if [ -n "$bad" ]; then
    echo "check_lane_calls.sh: $f: functions over vector lanes compiled outside their path entry:" >&2
    sed 's/^/  /' <<<"$bad" | head -n 20 >&2 || true
    status=1
  fi
done
exit $status
