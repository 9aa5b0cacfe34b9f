%TABLES Writes the benchmark tables as Markdown from the benchmark's JSON files.
%   Run by scripts/bench.sh after the benchmark (and alone with --tables):
%   reads OBS_BENCH_DIR/bench-cpp.json and bench-octave.json, writes
%   OBS_BENCH_DIR/BENCHMARKS.md.
dir = getenv("OBS_BENCH_DIR");
if (isempty(dir))
  dir = "docs";
end
cpp = jsondecode(fileread(fullfile(dir, "bench-cpp.json")));
oct = jsondecode(fileread(fullfile(dir, "bench-octave.json")));
out = fopen(fullfile(dir, "BENCHMARKS.md"), "w");

function row(out, varargin)
  fprintf(out, "| %s |\n", strjoin(varargin, " | "));
end
function rule(out, n)
  fprintf(out, "|%s\n", repmat("---|", 1, n));
end
function r = pick(results, size, code, threads)
  r = results(strcmp({results.size}, size) & strcmp({results.code}, code) & [results.threads] == threads);
end

fprintf(out, "# Benchmark results\n\n");
fprintf(out, "Written by `scripts/bench.sh` (`bench/tables.m`) from `bench-cpp.json` and `bench-octave.json`;\n");
fprintf(out, "not edited by hand. %s run, %d repetitions after one warm-up call, %d cores.\n\n", ...
        merge(cpp.quick, "Quick", "Full"), cpp.repetitions, cpp.cores);
fprintf(out, "Sizes are m x n, k components, density of X; fixed seeds. `ns/entry` = median / nnz;\n");
fprintf(out, "GFLOP/s = 2·nnz·k / median; `xbound` = median / (bytes / triad bandwidth on the same thread\n");
fprintf(out, "count), bytes = nnz·32 + the column starts + `A` and `S` once (and the variances the cost\n");
fprintf(out, "mode reads); `%%madd` = nnz·k / median as a share of the measured multiply-add rate. A module's\n");
fprintf(out, "time is the call less the stand-in host's own creation of the result. A one-thread time of the\n");
fprintf(out, "C++ benchmark is taken on the first processor the program may use. The cost modes of\n");
fprintf(out, "`obsresidvar`: varianceSA (variances of S and A) and varianceS (variances of S only).\n");
fprintf(out, "The row `cost chain bound` is nnz·k times the measured latency of one dependent addition:\n");
fprintf(out, "the time of a cost mode's running cost if its terms were added one by one in storage order;\n");
fprintf(out, "the kernels give that chain's result without waiting on it. `build/release/bench/obs_kernel_bench\n");
fprintf(out, "M N K DENSITY [THREADS] [tile settings...]` times the residual kernels alone and\n");
fprintf(out, "`obs_variance_bench M N K DENSITY [--module FILE --threads LIST]` the cost modes, checked bit\n");
fprintf(out, "for bit, for tuning.\n\n");

fprintf(out, "## Machine\n\n");
row(out, "threads", "triad GB/s", "multiply-add G/s");
rule(out, 3);
bw = cpp.machine.bandwidth_GBps;
ma = cpp.machine.muladd_G_per_s;
for f = fieldnames(bw)'
  row(out, regexprep(f{1}, "[^0-9]", ""), sprintf("%.1f", bw.(f{1})), sprintf("%.1f", ma.(f{1})));
end
even = {};
for f = fieldnames(cpp.break_even_nnz)'
  even{end + 1} = sprintf("%d on %s threads", cpp.break_even_nnz.(f{1}), regexprep(f{1}, "[^0-9]", ""));
end
fprintf(out, "\nBlock path break-even (`obsresid`, k = 10), the smallest stored-entry count faster than\n");
fprintf(out, "1 thread: %s.\n\n", strjoin(even, ", "));

fprintf(out, "## Summary\n\n");
fprintf(out, "`obsresid` against the plain scalar loop (same blocks) and against Octave's vectorised\n");
fprintf(out, "evaluation (per entry), and its scaling from 1 to %d threads.\n\n", cpp.cores);
row(out, "size", "ns/entry, 1 thread", "vs plain loop, 1", sprintf("vs plain loop, %d", cpp.cores), ...
    "vs Octave vectorised, 1", sprintf("scaling 1 to %d", cpp.cores));
rule(out, 6);
for s = unique({cpp.results.size}, "stable")
  one = pick(cpp.results, s{1}, "obsresid", 1);
  all = pick(cpp.results, s{1}, "obsresid", cpp.cores);
  plain1 = pick(cpp.results, s{1}, "plain loop", 1);
  plainAll = pick(cpp.results, s{1}, "plain loop", cpp.cores);
  vec = pick(oct.results, s{1}, "octave vectorised", 1);
  perEntry = one.median_s / one.nnz * 1e9;
  row(out, s{1}, sprintf("%.2f", perEntry), sprintf("%.2fx", plain1.median_s / one.median_s), ...
      sprintf("%.2fx", plainAll.median_s / all.median_s), ...
      sprintf("%.1fx", vec.ns_per_entry / perEntry), ...
      sprintf("%.0f%%", 100 * one.median_s / all.median_s / cpp.cores));
end

fprintf(out, "\n## C++ program (stand-in host)\n\n");
row(out, "size", "code", "threads", "median ms", "spread ms", "ns/entry", "GFLOP/s", "xbound", "%madd");
rule(out, 9);
for r = cpp.results'
  row(out, r.size, r.code, sprintf("%d", r.threads), sprintf("%.2f", 1e3 * r.median_s), ...
      sprintf("%.2f-%.2f", 1e3 * r.min_s, 1e3 * r.max_s), sprintf("%.2f", r.median_s / r.nnz * 1e9), ...
      sprintf("%.2f", r.gflops), sprintf("%.2f", r.ratio_to_memory_bound), ...
      sprintf("%.1f", 100 * r.fraction_of_muladd_rate));
end

fprintf(out, "\n## %s\n\n", oct.host);
fprintf(out, "The module files called through Octave's own host interface, which copies the sparse\n");
fprintf(out, "input and creates the result on every call; Octave's vectorised evaluation and the dense\n");
fprintf(out, "route (`A*S`, then sampled) on the leading columns holding about 2e5 entries.\n\n");
row(out, "size", "code", "threads", "median ms", "spread ms", "ns/entry", "entries");
rule(out, 7);
for r = oct.results'
  row(out, r.size, r.code, sprintf("%d", r.threads), sprintf("%.2f", 1e3 * r.median_s), ...
      sprintf("%.2f-%.2f", 1e3 * r.min_s, 1e3 * r.max_s), sprintf("%.2f", r.ns_per_entry), ...
      sprintf("%d", r.nnz));
end
% The interleaved benchmark (scripts/bench-rounds.sh) writes its own tables.
fprintf(out, "\n## Ours against the yardstick, in rounds\n\n");
fprintf(out, "`scripts/bench-rounds.sh [--rounds N] [--quick] [--yardstick DIR]` (5 rounds by default; DIR\n");
fprintf(out, "defaults to `../shared/yardstick`) builds its `kbench` and `kvar` and runs `obs_rounds`. Each round\n");
fprintf(out, "times every size with `obsresid` and right beside it with kbench's `tq_auto` and `rowA` on the same\n");
fprintf(out, "processors (1 pinned processor, or all), the cost modes on one thread against kvar's best exact\n");
fprintf(out, "variant, and the triad bandwidth and multiply-add rate again, alternating which side goes first.\n");
fprintf(out, "`build/bench/rounds.md`: per-round ratios with their median and range, the times as multiples of\n");
fprintf(out, "the memory and arithmetic bounds of the same round, and in how many rounds the cost modes on all\n");
fprintf(out, "cores stay within `obsresid`'s scaling; `build/bench/rounds.json`: every round's numbers. `--quick`\n");
fprintf(out, "(rows and columns / 4, one round) is a smoke test.\n");
% The Python tables are written by hand from bench/bench_python.py into a file
% of their own, which this one points to.
if exist(fullfile(dir, "BENCHMARKS-PYTHON.md"), "file")
  fprintf(out, "\n## Python\n\nIn [BENCHMARKS-PYTHON.md](BENCHMARKS-PYTHON.md) (`bench/bench_python.py`, run by hand).\n");
end
fclose(out);
printf("tables: %s\n", fullfile(dir, "BENCHMARKS.md"));
