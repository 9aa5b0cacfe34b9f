%TEST_OBSRESIDVAR Octave tests of obsresidvar: residual, the three cost modes, threads, errors.
%   Run with run_tests("test_obsresidvar.m") on a path that holds obsresidvar.mex.

%!shared X, A, S, varS, varA, ref, T1, T2, nthreads
%! [X, A, S] = obs_problem(83, 37, 29, 5, 0.3, "dyadic");
%! varS = round (16 * rand (size (S))) / 16;
%! varA = round (16 * rand (size (A))) / 16;
%! [i, j, x] = find (X);
%! ref = [i, j, x - obs_stored_product(X, A, S)];
%! T1 = obs_cost_terms (X, A, S, varS, varA);
%! T2 = obs_cost_terms (X, A, S, varS, []);
%! nthreads = [1, 2, 3, 5, 28, 29, 40];

## Err as obsresid computes it, with and without the cost, in every mode.
%!test
%! assert (isequal (obs_triplets (obsresidvar (X, A, S)), ref));
%! [Err, cost] = obsresidvar(X, A, S, varS, varA);
%! assert (isequal (obs_triplets (Err), ref));
%! assert (nzmax (Err), nzmax (X));
%! assert (size (Err), size (X));
%! [Err, cost] = obsresidvar(X, A, S, varS);
%! assert (isequal (obs_triplets (Err), ref));
%! assert (isequal (obs_triplets (obsresidvar (X, A, S, varS, varA, 3)), ref));

## Cost modes varianceSA (1: variances of S and A) and varianceS (2: of S only), single pass: bit for bit
## against the terms added in storage order, and against Octave's own
## vectorised formula over the dense products within the rounding bound
## (all terms are nonnegative, so the bound is relative to the cost).
%!test
%! [~, c1] = obsresidvar(X, A, S, varS, varA);
%! assert (isscalar (c1) && isreal (c1) && ! issparse (c1));
%! assert (c1, obs_block_cost (X, T1, 1));
%! [~, c2] = obsresidvar(X, A, S, varS);
%! assert (c2, obs_block_cost (X, T2, 1));
%! [~, c2e] = obsresidvar(X, A, S, varS, []);
%! assert (c2e, c2);
%! M = spones (X);
%! tol = (numel (T1) + 10) * eps;
%! f1 = full (sum (sum (M .* (varA * (S .^ 2) + (A .^ 2) * varS + varA * varS))));
%! assert (abs (c1 - f1) <= tol * f1);
%! f2 = full (sum (sum (M .* ((A .^ 2) * varS))));
%! assert (abs (c2 - f2) <= tol * f2);

## Cost mode noCost (0): no varS (absent or empty) gives cost 0; varA alone is not read.
%!test
%! [~, c] = obsresidvar(X, A, S);
%! assert (c, 0);
%! [~, c] = obsresidvar(X, A, S, []);
%! assert (c, 0);
%! [~, c] = obsresidvar(X, A, S, [], varA);
%! assert (c, 0);
%! [~, c] = obsresidvar(X, A, S, [], "not read");
%! assert (c, 0);
%! [~, c] = obsresidvar(X, A, S, [], [], 4);
%! assert (c, 0);

## With one result the variances are neither read nor checked.
%!test
%! assert (isequal (obs_triplets (obsresidvar (X, A, S, "not", {"read"})), ref));

## Every thread count: the same Err; the cost as the sum of the blocks'
## partial sums in block order, bit for bit.
%!test
%! for t = nthreads
%!   [Err, c1] = obsresidvar(X, A, S, varS, varA, t);
%!   assert (isequal (obs_triplets (Err), ref), sprintf ("numThreads %d", t));
%!   assert (c1, obs_block_cost (X, T1, t), 0);
%!   [Err, c2] = obsresidvar(X, A, S, varS, [], t);
%!   assert (isequal (obs_triplets (Err), ref));
%!   assert (c2, obs_block_cost (X, T2, t), 0);
%! end
%! [~, c] = obsresidvar(X, A, S, varS, varA, 1);
%! [~, c0] = obsresidvar(X, A, S, varS, varA);
%! assert (c, c0);
%! [~, c] = obsresidvar(X, A, S, varS, varA, 3.7, "ignored");
%! assert (c, obs_block_cost (X, T1, 3));

## A threaded call prints nothing (no join warning reaches Octave's output).
%!test
%! assert (evalc ("[E, c] = obsresidvar (X, A, S, varS, varA, 4);"), "");

## A call used as a statement still sets ans.
%!test
%! obsresidvar(X, A, S, varS, varA, 2);
%! assert (isequal (obs_triplets (ans), ref));

## An exactly zero residual stays stored with the value 0.
%!test
%! X0 = sparse ([1 2 1], [1 1 2], [2 3 5], 2, 2);
%! [Err, c] = obsresidvar(X0, [1; 1], [2 5], [1 1], [0; 2], 2);
%! assert (obs_triplets (Err), [1 1 0; 2 1 1; 1 2 0]);
%! assert (c, obs_block_cost (X0, obs_cost_terms (X0, [1; 1], [2 5], [1 1], [0; 2]), 2));

## No components, no stored entries, no columns: cost 0 in every mode.
%!test
%! [Err, c] = obsresidvar(X, zeros (rows (X), 0), zeros (0, columns (X)), zeros (0, columns (X)),
%!                        zeros (rows (X), 0), 3);
%! assert (isequal (obs_triplets (Err), obs_triplets (X)));
%! assert (c, 0);
%! for t = [1, 2, 5]
%!   [E, c] = obsresidvar(sparse (4, 3), ones (4, 2), ones (2, 3), ones (2, 3), ones (4, 2), t);
%!   assert (size (E), [4 3]);
%!   assert (nnz (E), 0);
%!   assert (c, 0);
%!   [E, c] = obsresidvar(sparse (0, 0), zeros (0, 2), zeros (2, 0), zeros (2, 0), [], t);
%!   assert (size (E), [0 0]);
%!   assert (c, 0);
%! end

## Spare capacity: nzmax > nnz is kept.
%!test
%! Xs = spalloc (6, 5, 30);
%! Xs(2, 1) = 1.5; Xs(6, 4) = -2; Xs(1, 5) = 4;
%! As = reshape (1:12, 6, 2); Ss = reshape (1:10, 2, 5) / 4;
%! vS = ones (2, 5) / 8; vA = ones (6, 2) / 16;
%! [i, j, x] = find (Xs);
%! for t = [1, 2, 4]
%!   [Err, c] = obsresidvar(Xs, As, Ss, vS, vA, t);
%!   assert (nzmax (Err), 30);
%!   assert (isequal (obs_triplets (Err), [i, j, x - obs_stored_product(Xs, As, Ss)]));
%!   assert (c, obs_block_cost (Xs, obs_cost_terms (Xs, As, Ss, vS, vA), t));
%! end

## Errors: identifier and what was received.
%!error id=obsresidvar:nargin obsresidvar()
%!error id=obsresidvar:nargin obsresidvar(X, A)
%!error <Expected at least 3 arguments> [E, c] = obsresidvar(X, A)
%!error id=obsresidvar:X obsresidvar(full (X), A, S)
%!error id=obsresidvar:X obsresidvar(X * 1i, A, S)
%!error id=obsresidvar:X obsresidvar(X != 0, A, S)
%!error id=obsresidvar:A obsresidvar(X, sparse (A), S)
%!error id=obsresidvar:A obsresidvar(X, A(2:end, :), S)
%!error id=obsresidvar:A obsresidvar(X, single (A), S)
%!error id=obsresidvar:S obsresidvar(X, A, S(:, 2:end))
%!error id=obsresidvar:S obsresidvar(X, A, S(2:end, :))
%!error id=obsresidvar:S obsresidvar(X, A, S * 1i)
%!error id=obsresidvar:varS [E, c] = obsresidvar(X, A, S, varS(:, 2:end), varA)
%!error id=obsresidvar:varS [E, c] = obsresidvar(X, A, S, varS')
%!error id=obsresidvar:varS [E, c] = obsresidvar(X, A, S, sparse (varS))
%!error id=obsresidvar:varS [E, c] = obsresidvar(X, A, S, varS * 1i)
%!error id=obsresidvar:varS [E, c] = obsresidvar(X, A, S, int32 (varS))
%!error <varS must be 5 x 29 \(the size of S\); received a 5 x 28 double> [E, c] = obsresidvar(X, A, S, varS(:, 2:end))
%!error id=obsresidvar:varA [E, c] = obsresidvar(X, A, S, varS, varA(2:end, :))
%!error id=obsresidvar:varA [E, c] = obsresidvar(X, A, S, varS, varA')
%!error id=obsresidvar:varA [E, c] = obsresidvar(X, A, S, varS, sparse (varA))
%!error id=obsresidvar:varA [E, c] = obsresidvar(X, A, S, varS, "x")
%!error <varA must be 37 x 5 \(the size of A\); received a 36 x 5 double> [E, c] = obsresidvar(X, A, S, varS, varA(2:end, :))
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, varS, varA, 0)
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, [], [], -1)
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, [], [], NaN)
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, [], [], 2^31)
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, [], [], [])
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, [], [], "4")
%!error id=obsresidvar:numThreads obsresidvar(X, A, S, [], [], sparse (4))
%!error id=obsresidvar:numThreads [E, c] = obsresidvar(X, A, S, varS, varA, 0.5)

## After every rejected call the module still computes.
%!test
%! [Err, c] = obsresidvar(X, A, S, varS, varA, 2);
%! assert (isequal (obs_triplets (Err), ref));
%! assert (c, obs_block_cost (X, T1, 2));

## Help beside the module file; its example runs.
%!test
%! assert (! isempty (strfind (evalc ("help obsresidvar"), "OBSRESIDVAR Residual of X - A*S")));
%!test
%! obs_run_help_example ("obsresidvar");
