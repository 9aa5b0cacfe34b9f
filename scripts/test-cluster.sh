#!/usr/bin/env bash
# The Python example's fit on a Dask cluster of separate hosts on this machine:
# a scheduler and 3 workers, each in its own network namespace with its own
# address on one bridge (the bridge in a namespace of its own too), started
# with `dask scheduler` and `dask worker`, each worker on a processor of its
# own. The client runs in the scheduler's namespace. The same fit (column
# blocks, default 3) runs on 1, 2 and 3 workers; prints the per-iteration time
# of each and checks that all print the same numbers. Run by hand (root), not
# in scripts/test.sh; everything it made is removed on exit.
#
# Usage: scripts/test-cluster.sh [--size M N | --large] [--iterations N] [--blocks B] [--out FILE]
#   default 1200 x 1000, 30 iterations, 3 blocks; --out writes the table (markdown)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"

size=(--size 1200 1000)
iterations=30
blocks=3
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=(--size "$2" "$3"); shift 3 ;;
    --large) size=(--large); shift ;;
    --iterations) iterations=$2; shift 2 ;;
    --blocks) blocks=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--size M N | --large] [--iterations N] [--blocks B] [--out FILE]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh core python
command -v ip >/dev/null || { echo "test-cluster.sh: needs ip (iproute2)" >&2; exit 2; }
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j4 --target obsmex_python >/dev/null

python=/usr/bin/python3
export PYTHONPATH="$root/build/release/python:$root/examples"
# Processors: one for the scheduler and the client, one per worker.
mapfile -t cpus < <($python -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
[ ${#cpus[@]} -ge 4 ] || { echo "test-cluster.sh: needs 4 processors" >&2; exit 2; }

tag=obsc$$
net=10.213.$(( $$ % 250 )).
bridge_ns=$tag-br
hosts=(sched w1 w2 w3)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for h in "${hosts[@]}"; do ip netns del "$tag-$h" 2>/dev/null || true; done
  ip netns del "$bridge_ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The network: a bridge, one veth pair per host, host i at ${net}(i+1).
ip netns add "$bridge_ns"
ip -n "$bridge_ns" link add br0 type bridge
ip -n "$bridge_ns" link set br0 up
i=1
for h in "${hosts[@]}"; do
  ns=$tag-$h
  ip netns add "$ns"
  ip -n "$bridge_ns" link add "v-$h" type veth peer name eth0 netns "$ns"
  ip -n "$bridge_ns" link set "v-$h" master br0 up
  ip -n "$ns" addr add "$net$i/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
  i=$((i + 1))
done
scheduler=tcp://${net}1:8786

in_ns() { local ns=$1; shift; ip netns exec "$tag-$ns" "$@"; }

in_ns sched taskset -c "${cpus[0]}" $python -m distributed.cli.dask_scheduler --host "${net}1" --port 8786 \
  --dashboard-address "${net}1:0" >"$work/scheduler.log" 2>&1 &
pids+=($!)

start_worker() { # worker number 1..3
  local w=$1
  in_ns "w$w" taskset -c "${cpus[$w]}" $python -m distributed.cli.dask_worker "$scheduler" \
    --host "${net}$((w + 1))" --nthreads 1 --nworkers 1 --no-dashboard --name "w$w" \
    --local-directory "$work/w$w" >"$work/w$w.log" 2>&1 &
  pids+=($!)
}

declare -A per_iteration
declare -A printed
for count in 1 2 3; do
  start_worker "$count"
  in_ns sched taskset -c "${cpus[0]}" $python examples/lowrank_fit.py "${size[@]}" --iterations "$iterations" \
    --blocks "$blocks" --threads 1 --scheduler "$scheduler" --wait-workers "$count" >"$work/fit$count.txt"
  seconds=$(sed -n 's/^summary: [0-9]* iterations in \([0-9.]*\) s.*/\1/p' "$work/fit$count.txt")
  per_iteration[$count]=$($python -c "print(f'{$seconds / $iterations * 1000:.1f}')")
  printed[$count]=$(sed -E 's/ +[0-9.]+$//; s/in [0-9.]+ s/in T s/' "$work/fit$count.txt" | md5sum | cut -c1-12)
  echo "workers $count: ${per_iteration[$count]} ms per iteration (printed numbers ${printed[$count]})"
done
# The one-process fit, for the same numbers.
taskset -c "${cpus[0]}" $python examples/lowrank_fit.py "${size[@]}" --iterations "$iterations" --blocks "$blocks" \
  --threads 1 >"$work/fit0.txt"
seconds=$(sed -n 's/^summary: [0-9]* iterations in \([0-9.]*\) s.*/\1/p' "$work/fit0.txt")
per_iteration[0]=$($python -c "print(f'{$seconds / $iterations * 1000:.1f}')")
printed[0]=$(sed -E 's/ +[0-9.]+$//; s/in [0-9.]+ s/in T s/' "$work/fit0.txt" | md5sum | cut -c1-12)

same=yes
for count in 1 2 3; do [ "${printed[$count]}" = "${printed[0]}" ] || same=no; done
{
  echo "| run | per iteration (ms) | numbers as one process |"
  echo "|---|---|---|"
  echo "| one process, no Dask | ${per_iteration[0]} | - |"
  for count in 1 2 3; do
    echo "| $count worker(s) | ${per_iteration[$count]} | $([ "${printed[$count]}" = "${printed[0]}" ] && echo same || echo DIFFERENT) |"
  done
  echo
  echo "$(head -1 "$work/fit0.txt" | sed 's/^data: //'); $iterations iterations, $blocks column blocks, 1 thread per call; $(date -u +%F)."
} | tee "$work/table.md"
echo
tail -1 "$work/fit3.txt"
[ -n "$out" ] && cp "$work/table.md" "$out"
[ "$same" = yes ] || { echo "test-cluster.sh: the fits on the cluster printed other numbers" >&2; exit 1; }
