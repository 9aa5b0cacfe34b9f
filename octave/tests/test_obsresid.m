%TEST_OBSRESID Octave tests of obsresid: values, pattern, thread counts, errors.
%   Run with run_tests("test_obsresid.m") on a path that holds obsresid.mex.

%!shared X, A, S, empty, ref, nthreads
%! [X, A, S, empty] = obs_problem(61, 40, 23, 4, 0.3, "dyadic");
%! [i, j, x] = find(X);
%! ref = [i, j, x - obs_stored_product(X, A, S)];
%! nthreads = [1, 2, 3, 4, 7, 22, 23, 30];

## Values: X - A*S at the stored entries, bit for bit against the same sums
## in the same order, and X's sizes, nzmax and pattern.
%!test
%! Err = obsresid(X, A, S);
%! assert (issparse (Err) && isreal (Err) && isa (Err, "double"));
%! assert (size (Err), size (X));
%! assert (nzmax (Err), nzmax (X));
%! assert (isequal (obs_triplets (Err), ref));
%! assert (nnz (Err(:, empty)), 0);

## Against Octave's own dense product at the stored entries, within the
## rounding bound of a length-K dot product and one subtraction.
%!test
%! Err = obsresid(X, A, S);
%! [i, j, x] = find(X);
%! idx = sub2ind (size (X), i, j);
%! P = A * S;
%! bound = abs (A) * abs (S);
%! k = columns (A);
%! tol = (k + 1) * eps * (bound(idx) + abs (x));
%! T = obs_triplets (Err);
%! assert (T(:, 1:2), [i, j]);
%! assert (all (abs (T(:, 3) - (x - P(idx))) <= tol));

## Every thread count gives the same triplets as the single pass, including
## more threads than columns, fractional counts and arguments after the fourth.
%!test
%! for t = nthreads
%!   assert (isequal (obs_triplets (obsresid (X, A, S, t)), ref), sprintf ("numThreads %d", t));
%! end
%! assert (isequal (obs_triplets (obsresid (X, A, S, 2.9)), ref));
%! assert (isequal (obs_triplets (obsresid (X, A, S, [3, 0, -1])), ref));
%! assert (isequal (obs_triplets (obsresid (X, A, S, 2, "ignored")), ref));

## A threaded call prints nothing (no join warning reaches Octave's output).
%!test
%! assert (evalc ("obsresid (X, A, S, 4);"), "");

## A call used as a statement still sets ans.
%!test
%! obsresid(X, A, S, 2);
%! assert (isequal (obs_triplets (ans), ref));

## An exactly zero residual stays stored with the value 0.
%!test
%! X0 = sparse ([1 2 1], [1 1 2], [2 3 5], 2, 2);
%! Err = obsresid(X0, [1; 1], [2 5], 2);
%! assert (nnz (Err), 3);
%! assert (obs_triplets (Err), [1 1 0; 2 1 1; 1 2 0]);

## No components: Err holds X's values.
%!test
%! Err = obsresid(X, zeros (rows (X), 0), zeros (0, columns (X)), 3);
%! assert (isequal (obs_triplets (Err), obs_triplets (X)));

## Empty inputs: 0 x 0, no stored entry, no columns.
%!test
%! for t = [1, 2, 5]
%!   E = obsresid(sparse (0, 0), zeros (0, 2), zeros (2, 0), t);
%!   assert (size (E), [0 0]);
%!   E = obsresid(sparse (4, 3), ones (4, 2), ones (2, 3), t);
%!   assert (size (E), [4 3]);
%!   assert (nnz (E), 0);
%!   E = obsresid(sparse (5, 0), ones (5, 1), ones (1, 0), t);
%!   assert (size (E), [5 0]);
%! end

## Spare capacity: nzmax > nnz is kept, the stored entries are computed.
%!test
%! Xs = spalloc (6, 5, 30);
%! Xs(2, 1) = 1.5; Xs(6, 4) = -2; Xs(1, 5) = 4;
%! As = reshape (1:12, 6, 2); Ss = reshape (1:10, 2, 5) / 4;
%! for t = [1, 2, 4]
%!   Err = obsresid(Xs, As, Ss, t);
%!   assert (nzmax (Err), 30);
%!   [i, j, x] = find (Xs);
%!   assert (isequal (obs_triplets (Err), [i, j, x - obs_stored_product(Xs, As, Ss)]));
%! end

## A larger problem over several threads.
%!test
%! [Xb, Ab, Sb] = obs_problem(7, 300, 257, 6, 0.1, "dyadic");
%! [i, j, x] = find (Xb);
%! r = [i, j, x - obs_stored_product(Xb, Ab, Sb)];
%! for t = [1, 2, 8, 64]
%!   assert (isequal (obs_triplets (obsresid (Xb, Ab, Sb, t)), r));
%! end

## Errors: identifier and what was received.
%!error id=obsresid:nargin obsresid()
%!error id=obsresid:nargin obsresid(X, A)
%!error <Expected at least 3 arguments> obsresid(X, A)
%!error id=obsresid:X obsresid(full (X), A, S)
%!error id=obsresid:X obsresid(X * 1i, A, S)
%!error id=obsresid:X obsresid(X != 0, A, S)
%!error <X must be a real sparse double matrix; received a 40 x 23 double> obsresid(full (X), A, S)
%!error id=obsresid:A obsresid(X, sparse (A), S)
%!error id=obsresid:A obsresid(X, single (A), S)
%!error id=obsresid:A obsresid(X, A * 1i, S)
%!error id=obsresid:A obsresid(X, A(1:end-1, :), S)
%!error <A must have 40 rows \(the rows of X\); received a 39 x 4 double> obsresid(X, A(1:end-1, :), S)
%!error id=obsresid:S obsresid(X, A, S(:, 1:end-1))
%!error id=obsresid:S obsresid(X, A, S(1:end-1, :))
%!error id=obsresid:S obsresid(X, A, S')
%!error id=obsresid:S obsresid(X, A, int32 (S))
%!error id=obsresid:S obsresid(X, A, sparse (S))
%!error <S must be 4 x 23> obsresid(X, A, S(:, 1:end-1))
%!error id=obsresid:numThreads obsresid(X, A, S, 0)
%!error id=obsresid:numThreads obsresid(X, A, S, 0.9)
%!error id=obsresid:numThreads obsresid(X, A, S, -3)
%!error id=obsresid:numThreads obsresid(X, A, S, NaN)
%!error id=obsresid:numThreads obsresid(X, A, S, 2^31)
%!error id=obsresid:numThreads obsresid(X, A, S, -Inf)
%!error id=obsresid:numThreads obsresid(X, A, S, [])
%!error id=obsresid:numThreads obsresid(X, A, S, "2")
%!error id=obsresid:numThreads obsresid(X, A, S, int32 (2))
%!error id=obsresid:numThreads obsresid(X, A, S, sparse (2))
%!error id=obsresid:numThreads obsresid(X, A, S, 2 + 1i)
%!error <The first element of numThreads must be at least 1 after truncation toward zero and at most 2147483647; received 0> obsresid(X, A, S, 0)

## After every rejected call the module still computes.
%!test
%! assert (isequal (obs_triplets (obsresid (X, A, S, 3)), ref));

## Help beside the module file; its example runs.
%!test
%! assert (! isempty (strfind (evalc ("help obsresid"), "OBSRESID Residual of X - A*S at the stored entries of X.")));
%!test
%! obs_run_help_example ("obsresid");
