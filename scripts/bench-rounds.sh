#!/usr/bin/env bash
# Builds the Release tree and the yardstick programs (kbench, kvar, into a
# temporary folder, with the flags of their own scripts) and runs obs_rounds:
# ours and the yardstick's timings interleaved round by round on the same
# processors, the residual on 1 and all cores, the cost modes on one.
#   scripts/bench-rounds.sh [--rounds N] [--quick] [--yardstick DIR] [obs_rounds options...]
#     --rounds N        rounds (default 5; 1 with --quick)
#     --quick           rows and columns / 4, one round: a smoke test
#     --yardstick DIR   the folder of kbench.cpp and kvar.cpp (default ../shared/yardstick)
#   Further options go to obs_rounds (--threads LIST, --cpu C, --reps R).
# All cores means the processors the script may use: under taskset -c LIST it
# keeps off the processors that other jobs occupy (kbench pins its threads).
# Writes build/bench/rounds.md (the tables, also printed) and build/bench/rounds.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
yard="$root/../shared/yardstick"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --yardstick) yard=$2; shift 2 ;;
    --rounds) args+=(--rounds "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ -f "$yard/kbench.cpp" ] && [ -f "$yard/kvar.cpp" ] || { echo "bench-rounds: no kbench.cpp and kvar.cpp in $yard" >&2; exit 2; }

scripts/install-deps.sh core
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && g++ -O2 -mavx2 -ffp-contract=off -std=c++17 -pthread "$yard/kbench.cpp" -o kbench &&
  g++ -O2 -mavx2 -ffp-contract=off -std=c++17 -pthread "$yard/kvar.cpp" -o kvar)
# kvar's own check of its variants against the plain loop (special values, ties).
"$tmp/kvar" check | grep -q 'mismatches=0' || { echo "bench-rounds: a kvar variant is not exact" >&2; exit 1; }

mkdir -p build/bench
export KBENCH_QUIET_S=${KBENCH_QUIET_S:-2}
build/release/bench/obs_rounds --kbench "$tmp/kbench" --kvar "$tmp/kvar" \
  --json build/bench/rounds.json --md build/bench/rounds.md "${args[@]}"
echo "tables: build/bench/rounds.md, every round: build/bench/rounds.json"
