#!/usr/bin/env bash
# The main job: installs what it needs, builds the modules and runs the
# low-rank fit of examples/lowrank_fit.m in GNU Octave on the built module
# files (through octave/octave.sh).
# Usage: scripts/run-example.sh [--large | --size M N] [--threads T]
#   default size 1200 x 1000 (a few seconds); --large 6000 x 5000.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --large) args+=('"large"'); shift ;;
    --size) args+=("$2" "$3"); shift 3 ;;
    --threads) args+=('"threads"' "$2"); shift 2 ;;
    *) echo "usage: scripts/run-example.sh [--large | --size M N] [--threads T]" >&2; exit 2 ;;
  esac
done
call="lowrank_fit($(IFS=,; echo "${args[*]:-}"))"

scripts/install-deps.sh core octave
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what the example loads: the module files and the empty host libraries.
cmake --build build/release -j "$jobs" --target $(scripts/modules.sh) octave_shims >/dev/null
octave/octave.sh --build build/release --path examples --eval "$call"
