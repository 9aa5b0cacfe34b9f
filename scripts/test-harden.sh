#!/usr/bin/env bash
# Gateway fuzzing of every module: builds the fuzzers with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) into build/fuzz, replays the
# kept corpus, fuzzes each module for a fixed time and prints the executions,
# the outcomes of the calls and the module functions reached. Any invariant
# failure, sanitizer report, leak or timeout fails the run.
#
# Usage: scripts/test-harden.sh [seconds per module] [--merge]
#   seconds   fuzzing time per module (default 30, or OBS_FUZZ_SECONDS)
#   --merge   fold the new inputs that add coverage into fuzz/corpus/<module>
# (The fault-injection, data-safety and repetition tests are C++ tests run by
# ctest in scripts/test.sh.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

seconds=${OBS_FUZZ_SECONDS:-30}
merge=0
for arg in "$@"; do
  case "$arg" in
    --merge) merge=1 ;;
    *[!0-9]*|'') echo "test-harden: unknown argument '$arg'" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

scripts/install-deps.sh core fuzz

echo "== fuzz (${seconds} s per module)"
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOBS_WERROR="${OBS_WERROR:-OFF}" >/dev/null
cmake --build build/fuzz -j "$jobs" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
symbolizer=$(command -v llvm-symbolizer || ls /usr/lib/llvm-14/bin/llvm-symbolizer 2>/dev/null || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

for mod in $(scripts/modules.sh); do
  corpus=fuzz/corpus/$mod
  work=build/fuzz/work/$mod
  artifacts=build/fuzz/artifacts
  mkdir -p "$corpus" "$work" "$artifacts"
  log=build/fuzz/$mod.log
  # New inputs go to the work folder; the kept corpus is only read.
  if ! build/fuzz/fuzz_$mod -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1024 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$mod-" "$work" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz_$mod failed; the input is in $artifacts/ (log: $log)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -E '^#[0-9]+.*(DONE|INITED)' "$log" | tail -n 1 | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p')
  # Functions of the module file (its gateway, kernels and the support layer) reached by the corpus.
  build/fuzz/fuzz_$mod -runs=1 -print_coverage=1 "$work" "$corpus" >"$log.coverage" 2>&1 || true
  reached=$(grep -E '^COVERED_FUNC: .*/('"$mod"'|support|kernels)/' "$log.coverage" | wc -l)
  missed=$(grep -E '^UNCOVERED_FUNC: .*/('"$mod"'|support|kernels)/' "$log.coverage" | wc -l)
  echo "fuzz_$mod: $runs executions in ${seconds} s, coverage $cov, module functions reached $reached of $((reached + missed)); 0 crashes, 0 leaks"
  sed -n '/call outcomes:/,$p' "$log"
  if [ "$merge" -eq 1 ]; then
    build/fuzz/fuzz_$mod -merge=1 -max_len=1024 "$corpus" "$work" >"$log.merge" 2>&1
    echo "  corpus: $(ls "$corpus" | wc -l) inputs"
  fi
done
