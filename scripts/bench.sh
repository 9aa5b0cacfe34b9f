#!/usr/bin/env bash
# Builds the Release tree and runs the benchmark: the C++ program (modules
# through the stand-in host's loader, the plain loop, the machine's bandwidth
# and multiply-add rate) and the Octave script (modules in Octave, Octave's
# vectorised evaluation and the dense route, each module also through the
# native entry of the obsmex package, installed into build/bench/octave-pkg);
# then draws the picture and writes the tables (BENCHMARKS.md) from the two
# JSON files.
#   scripts/bench.sh            full run: results, picture and tables under docs/
#   scripts/bench.sh --quick    smaller sizes, results under build/bench/
#   scripts/bench.sh --tables   only the tables, from the JSON files in docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
quick=""
[ "${1:-}" = "--quick" ] && quick=1

tables() {
  OBS_BENCH_DIR=$1 octave-cli --no-gui --norc --quiet bench/tables.m
}
if [ "${1:-}" = "--tables" ]; then
  scripts/install-deps.sh octave
  tables docs
  exit 0
fi

scripts/install-deps.sh core octave bench
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null

out=docs
[ -n "$quick" ] && out=build/bench
mkdir -p "$out" build/bench
cores=$(nproc)

echo "== C++ benchmark (stand-in host)"
build/release/bench/obs_bench ${quick:+--quick} --json "$out/bench-cpp.json" --dat build/bench/cpp.dat \
  | tee build/bench/cpp.txt

echo "== Octave benchmark"
rm -rf build/bench/octave-pkg
scripts/build-octave-package.sh --install build/bench/octave-pkg >/dev/null
OBS_BENCH_PKG="$root/build/bench/octave-pkg/octave_packages" \
OBS_BENCH_QUICK=$quick OBS_BENCH_JSON="$out/bench-octave.json" OBS_BENCH_DAT=build/bench/octave.dat \
OBS_BENCH_THREADS="1 $cores" \
  octave/octave.sh --build build/release bench/bench_octave.m | tee build/bench/octave.txt

gnuplot -e "cpp='build/bench/cpp.dat'; oct='build/bench/octave.dat'; out='$out/bench.png'; cores=$cores" bench/plot.gp
echo "picture: $out/bench.png"
tables "$out"
