% Benchmark of the module files called from Octave, side by side with
% the native entries of the obsmex package, Octave's own vectorised
% evaluation, the dense route and X*2 (the cheapest Octave operation that
% makes a new sparse matrix with X's pattern). Called by scripts/bench.sh
% (through octave/octave.sh) with OBS_BENCH_QUICK, OBS_BENCH_JSON,
% OBS_BENCH_DAT, OBS_BENCH_THREADS and OBS_BENCH_PKG (the package list of a
% prefix where the obsmex package is installed) in the environment.
%
% The peers need memory per entry times k (vectorised) or m x columns (dense),
% so they are timed on the leading columns of X that hold about 2e5 entries
% (5e4 in a quick run) and reported per entry, like the modules, which are
% timed on all of X (one thread and all cores; the C++ program sweeps).

1;
% An interrupted run leaves no workspace dump behind.
crash_dumps_octave_core(false);

function s = stats(t)
  t = sort(t);
  s = struct("median", median(t), "min", t(1), "max", t(end));
end

function s = time_it(f, reps)
  f();
  t = zeros(reps, 1);
  for r = 1:reps
    tic; f(); t(r) = toc;
  end
  s = stats(t);
end

% The native entry's time: its folder goes first on the path for the
% repetitions (the MEX files stay behind it), then is taken off again.
function s = time_native(dir, f, reps)
  addpath(dir, "-begin");
  unwind_protect
    if (! strcmp(fileparts(which("obsresid")), dir))
      error("bench:path", "the native entries in %s are not first on the path", dir);
    end
    s = time_it(f, reps);
  unwind_protect_cleanup
    rmpath(dir);
  end_unwind_protect
end

function X = random_sparse(m, n, density)
  count = round(density * m * n);
  idx = unique(randi(m * n, count, 1));
  [i, j] = ind2sub([m, n], idx);
  X = sparse(i, j, 2 * rand(numel(i), 1) - 1, m, n);
end

quick = ! isempty(getenv("OBS_BENCH_QUICK"));
json_path = getenv("OBS_BENCH_JSON");
dat_path = getenv("OBS_BENCH_DAT");
threads = str2num(getenv("OBS_BENCH_THREADS"));
if isempty(threads)
  threads = [1, nproc()];
end
reps = 5;

sizes = [20000 10000 10 0.05; 20000 10000 50 0.05; 5000 5000 200 0.2;
         100000 50000 20 0.005; 20000 10000 1 0.05; 20000 10000 3 0.05];
if quick
  sizes(:, 1:2) = sizes(:, 1:2) / 4;
end
have_var = exist("obsresidvar") == 3;
have_center = exist("obscenter") == 3;
native = "";
if (! isempty(getenv("OBS_BENCH_PKG")))
  pkg("local_list", getenv("OBS_BENCH_PKG"));
  pkg("load", "obsmex");
  native = fileparts(which("obsresid"));
  pkg("unload", "obsmex");
end

results = {};
for s = 1:rows(sizes)
  m = sizes(s, 1); n = sizes(s, 2); k = sizes(s, 3); d = sizes(s, 4);
  rand("seed", 20240601 + s);
  X = random_sparse(m, n, d);
  A = 2 * rand(m, k) - 1;
  S = 2 * rand(k, n) - 1;
  varA = 0.01 + rand(m, k);
  varS = 0.01 + rand(k, n);
  Mu = 2 * rand(m, 1) - 1;
  nnzX = nnz(X);
  name = sprintf("%dx%d k=%d d=%g%%", m, n, k, 100 * d);
  fprintf(stderr, "  %s: nnz %d\n", name, nnzX);

  % Every module call is timed through the MEX file and, with the package,
  % through the native entry ("<module> native").
  calls = {};
  for t = threads([1, end])
    calls(end + 1, :) = {"obsresid", t, @() obsresid(X, A, S, t)};
  end
  % As in the C++ program: the variance modes on the sizes with k <= 50 and
  % at most 1.2e7 entries.
  if have_var && k <= 50 && nnzX <= 1.2e7
    for t = threads([1, end])
      calls(end + 1, :) = {"obsresidvar varianceSA", t, @() nthargout(1:2, @obsresidvar, X, A, S, varS, varA, t)};
      calls(end + 1, :) = {"obsresidvar varianceS", t, @() nthargout(1:2, @obsresidvar, X, A, S, varS, [], t)};
    end
  end
  if have_center
    calls(end + 1, :) = {"obscenter", 1, @() obscenter(X, Mu)};
  end
  for c = 1:rows(calls)
    [code, t, f] = calls{c, :};
    results{end + 1} = {name, code, t, nnzX, time_it(f, reps), s};
    if ! isempty(native)
      results{end + 1} = {name, [code, " native"], t, nnzX, time_native(native, f, reps), s};
    end
  end
  r = time_it(@() X * 2, reps);
  results{end + 1} = {name, "octave X*2", 1, nnzX, r, s};

  % The peers, on the leading columns that hold about 5e5 entries.
  jc = full(cumsum(sum(X != 0, 1)));
  cols = max(1, find(jc <= merge(quick, 5e4, 2e5), 1, "last"));
  cols = min(cols, max(1, floor(2e8 / m)));
  Xp = X(:, 1:cols);
  Sp = S(:, 1:cols);
  np = nnz(Xp);
  [i, j, v] = find(Xp);
  r = time_it(@() v - sum(A(i, :) .* Sp(:, j).', 2), reps);
  results{end + 1} = {name, "octave vectorised", 1, np, r, s};
  r = time_it(@() v - subsref(A * Sp, substruct("()", {sub2ind([m, cols], i, j)})), reps);
  results{end + 1} = {name, "octave dense A*S", 1, np, r, s};

  % The module's values agree with the vectorised evaluation to rounding.
  E = obsresid(Xp, A, Sp);
  [~, ~, e] = find(E);
  ref = v - sum(A(i, :) .* Sp(:, j).', 2);
  if max(abs(e - ref)) > 1e-9 * max(1, max(abs(ref)))
    error("bench:mismatch", "obsresid and the vectorised evaluation disagree for %s", name);
  end
end

printf("\n%-28s %-20s %4s %10s %19s %9s %8s\n", "size (m x n, k, density)", "code", "thr", ...
       "median ms", "spread ms", "ns/entry", "entries");
for q = 1:numel(results)
  x = results{q};
  r = x{5};
  printf("%-28s %-20s %4d %10.2f %19s %9.2f %8d\n", x{1}, x{2}, x{3}, 1e3 * r.median, ...
         sprintf("%.2f-%.2f", 1e3 * r.min, 1e3 * r.max), 1e9 * r.median / x{4}, x{4});
end

% Native entry against MEX file, per size and call.
if ! isempty(native)
  printf("\n%-28s %-20s %4s %10s %10s %8s\n", "size (m x n, k, density)", "code", "thr", ...
         "MEX ms", "native ms", "native/MEX");
  for q = 1:numel(results)
    x = results{q};
    if q < numel(results) && strcmp(results{q + 1}{2}, [x{2}, " native"])
      y = results{q + 1};
      printf("%-28s %-20s %4d %10.2f %10.2f %8.2f\n", x{1}, x{2}, x{3}, 1e3 * x{5}.median, ...
             1e3 * y{5}.median, y{5}.median / x{5}.median);
    end
  end
end

if ! isempty(json_path)
  f = fopen(json_path, "w");
  fprintf(f, "{\n  \"host\": \"Octave %s\",\n  \"quick\": %s,\n  \"repetitions\": %d,\n  \"results\": [\n", ...
          version(), merge(quick, "true", "false"), reps);
  for q = 1:numel(results)
    x = results{q};
    r = x{5};
    fprintf(f, "    {\"size\": \"%s\", \"code\": \"%s\", \"threads\": %d, \"nnz\": %d, \"median_s\": %.6g, \"min_s\": %.6g, \"max_s\": %.6g, \"ns_per_entry\": %.6g}%s\n", ...
            x{1}, x{2}, x{3}, x{4}, r.median, r.min, r.max, 1e9 * r.median / x{4}, ...
            merge(q < numel(results), ",", ""));
  end
  fprintf(f, "  ]\n}\n");
  fclose(f);
end
if ! isempty(dat_path)
  f = fopen(dat_path, "w");
  fprintf(f, "# panel\tsize\tcode\tthreads\tns_per_entry\tmin\tmax\n");
  for q = 1:numel(results)
    x = results{q};
    r = x{5};
    % The peers run on Octave's own threads: drawn flat across the thread counts.
    at = x{3};
    if strncmp(x{2}, "octave", 6)
      at = [1, threads(end)];
    end
    for t = at
      fprintf(f, "%d\t%s\toctave: %s\t%d\t%.4f\t%.4f\t%.4f\n", x{6}, x{1}, x{2}, t, ...
              1e9 * r.median / x{4}, 1e9 * r.min / x{4}, 1e9 * r.max / x{4});
    end
  end
  fclose(f);
end
