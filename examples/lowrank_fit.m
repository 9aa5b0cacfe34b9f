%LOWRANK_FIT Low-rank fit X ~ A*S of a partly observed matrix with the modules.
%   LOWRANK_FIT() fits a 1200 x 1000 synthetic matrix of rank 4 of which about 14%
%   of the entries are observed; LOWRANK_FIT("large") fits 6000 x 5000;
%   LOWRANK_FIT(M, N) any size. LOWRANK_FIT(..., "threads", T) sets the thread
%   count of the residual modules (default: the number of processors).
%
%   The data are generated from a fixed seed by a small portable generator
%   that examples/lowrank_fit.py shares, so both fit the same data: row
%   offsets plus a rank-4 product plus noise of standard deviation 0.1. One
%   observed entry in ten is held out. The rows of the training entries are centred with OBSCENTER,
%   then A and S are fitted by alternating regularised least squares, each
%   column of S and each row of A from its observed entries alone, with the
%   posterior variances varS and varA of every element. Every iteration
%   prints the RMS error on the training entries from OBSRESID and the
%   expected RMS error including the variances, from the cost of OBSRESIDVAR;
%   the summary reports the RMS error on the held-out entries as well.
function lowrank_fit(varargin)
  [m, n, threads] = parse_options(varargin{:});
  rank_true = 4;
  k = rank_true + 1;                     % one more for what centring leaves of the offsets
  density = 0.15;
  noise = 0.1;
  iterations = 30;

  %% Synthetic data from a fixed seed, by the portable generator that
  %% examples/lowrank_fit.py shares (gen_uniform, gen_normal below).
  g = gen_new(42);
  [g, offsets] = gen_normal(g, m);
  offsets = 2 * offsets;
  [g, A_true] = gen_normal(g, m * rank_true);
  A_true = reshape(A_true, m, rank_true);
  [g, S_true] = gen_normal(g, rank_true * n);
  S_true = reshape(S_true, rank_true, n);
  nobs = round(density * m * n);
  [g, u] = gen_uniform(g, nobs);
  idx = unique(floor(u * (m * n)) + 1);
  [i, j] = ind2sub([m, n], idx);
  s = zeros(numel(i), 1);
  for r = 1:rank_true
    s = s + A_true(i, r) .* S_true(r, j)';
  end
  [g, z] = gen_normal(g, numel(i));
  y = offsets(i) + s + noise * z;
  [g, u] = gen_uniform(g, numel(i));
  held = u < 0.1;
  X = sparse(i(!held), j(!held), y(!held), m, n);
  Xtest = sparse(i(held), j(held), y(held), m, n);
  printf("data: %d x %d, rank %d, %d observed entries (%d for training, %d held out), noise %.2f\n",
         m, n, rank_true, numel(i), nnz(X), nnz(Xtest), noise);
  printf("threads: %d\n", threads);

  %% Centre the rows: Mu is the mean of each row's training entries.
  count = full(sum(X != 0, 2));
  Mu = full(sum(X, 2)) ./ max(count, 1);
  Xc = obscenter(X, Mu);

  %% Observed entries per column (storage order) and per row.
  [ci, cj, cv] = find(Xc);
  col_start = [0; cumsum(accumarray(cj, 1, [n, 1]))];
  [ri, rj, rv] = find(Xc');
  row_start = [0; cumsum(accumarray(rj, 1, [m, 1]))];

  [g, A] = gen_normal(g, m * k);
  A = reshape(A, m, k);
  S = zeros(k, n);
  varA = zeros(m, k);
  varS = zeros(k, n);
  v = 1;                                  % noise variance, re-estimated each iteration
  ntrain = nnz(X);

  printf("%4s  %12s  %12s  %8s\n", "iter", "rms train", "rms expected", "time s");
  t0 = tic();
  for it = 1:iterations
    %% Columns of S: ridge solve on the observed rows, with A's variances.
    for c = 1:n
      sel = col_start(c) + 1:col_start(c + 1);
      rows_c = ci(sel);
      Ao = A(rows_c, :);
      M = Ao' * Ao + diag(sum(varA(rows_c, :), 1)) + v * eye(k);
      S(:, c) = M \ (Ao' * cv(sel));
      varS(:, c) = v * diag(inv(M));
    end
    %% Rows of A: the same with S's variances.
    for r = 1:m
      sel = row_start(r) + 1:row_start(r + 1);
      cols_r = ri(sel);
      So = S(:, cols_r);
      M = So * So' + diag(sum(varS(:, cols_r), 2)) + v * eye(k);
      A(r, :) = (M \ (So * rv(sel)))';
      varA(r, :) = v * diag(inv(M))';
    end

    Err = obsresid(Xc, A, S, threads);
    sse = full(sum(Err(:) .^ 2));
    [~, cost] = obsresidvar(Xc, A, S, varS, varA, threads);
    v = (sse + cost) / ntrain;
    printf("%4d  %12.6f  %12.6f  %8.3f\n", it, sqrt(sse / ntrain), sqrt(v), toc(t0));
  end

  %% Held-out entries: centred with the training means, residual of the fit.
  Ec = obsresid(obscenter(Xtest, Mu), A, S, threads);
  rms_test = sqrt(full(sum(Ec(:) .^ 2)) / nnz(Xtest));
  printf("summary: %d iterations in %.2f s; rms train %.6f, expected %.6f, held-out %.6f (noise %.2f)\n",
         iterations, toc(t0), sqrt(sse / ntrain), sqrt(v), rms_test, noise);
end

function [m, n, threads] = parse_options(varargin)
  m = 1200;
  n = 1000;
  threads = nproc();
  a = 1;
  while a <= numel(varargin)
    opt = varargin{a};
    if (ischar(opt) && strcmp(opt, "large"))
      m = 6000; n = 5000; a += 1;
    elseif (ischar(opt) && strcmp(opt, "threads"))
      threads = varargin{a + 1}; a += 2;
    elseif (isnumeric(opt) && a < numel(varargin) && isnumeric(varargin{a + 1}))
      m = opt; n = varargin{a + 1}; a += 2;
    else
      error("lowrank_fit: unknown option of class %s", class(opt));
    end
  end
end

%% The portable generator: 1024 lanes of x <- 48271 x mod (2^31 - 1), seeded
%% from the seed by x <- 16807 x mod (2^31 - 1); every step advances all lanes,
%% whose values are taken in lane order (a step's unused lanes are dropped).
%% Every product is an integer below 2^47, exact in doubles.
function g = gen_new(seed)
  g = zeros(1024, 1);
  x = seed;
  for lane = 1:1024
    x = mod(16807 * x, 2147483647);
    g(lane) = x;
  end
end

%% count values x / (2^31 - 1) in (0, 1), a column.
function [g, u] = gen_uniform(g, count)
  steps = ceil(count / 1024);
  U = zeros(1024, steps);
  for t = 1:steps
    g = mod(48271 * g, 2147483647);
    U(:, t) = g;
  end
  u = U(1:count)' / 2147483647;
end

%% Approximately standard normal: the sum of 12 uniforms, minus 6.
function [g, z] = gen_normal(g, count)
  [g, u] = gen_uniform(g, 12 * count);
  U = reshape(u, 12, count);
  z = U(1, :)';
  for t = 2:12
    z = z + U(t, :)';
  end
  z = z - 6;
end
