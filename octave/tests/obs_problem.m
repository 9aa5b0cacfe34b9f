%OBS_PROBLEM Random sparse data X (M x N) with empty columns, A and S of rank K.
%   [X, A, S, empty] = OBS_PROBLEM(SEED, M, N, K, DENSITY) draws from a fixed
%   SEED. Columns 1, N, a run of three in the middle and the column after the
%   first third (a block start for three threads) hold no stored entry; EMPTY
%   lists them. Stored values are nonzero, so the pattern of X is its nonzeros.
%   A number in the environment variable OBS_TEST_SEED is added to SEED, to
%   replay the tests on other data; the generators are left running, so
%   later draws of a test follow from the same seed.
%
%   OBS_PROBLEM(..., "dyadic") rounds the values to few bits: X to multiples
%   of 2^-10, A and S to multiples of 1/8, so that every product and sum of
%   the modules' computations is exact in double. A reference computed from
%   them by Octave's own arithmetic then has the same bits on every host,
%   also where Octave rounds through x87 extended precision (i386).
function [X, A, S, empty] = obs_problem(seed, m, n, k, density, kind)
  seed += obs_seed_offset();
  rand("state", seed);
  randn("state", seed);
  mask = rand(m, n) < density;
  mid = floor(n / 2);
  empty = unique([1, n, mid - 1, mid, mid + 1, floor(n / 3) + 1]);
  empty = empty(empty >= 1 & empty <= n);
  mask(:, empty) = false;
  [i, j] = find(mask);
  v = randn(numel(i), 1) + 3;
  A = randn(m, k);
  S = randn(k, n);
  if (nargin > 5 && strcmp(kind, "dyadic"))
    v = round(1024 * v) / 1024;
    v(v == 0) = 1;
    A = round(8 * A) / 8;
    S = round(8 * S) / 8;
  end
  X = sparse(i, j, v, m, n);
end
