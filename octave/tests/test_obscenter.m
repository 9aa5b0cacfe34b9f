%TEST_OBSCENTER Octave tests of obscenter: per-row subtraction, the zero rule, errors.
%   Run with run_tests("test_obscenter.m") on a path that holds obscenter.mex.

%!shared X, Mu, ref, zero_replacement
%! X = obs_problem(17, 33, 26, 1, 0.35, "dyadic");
%! Mu = round (8 * rand (rows (X), 1)) / 2;
%! zero_replacement = 1e-15;
%! [i, j, x] = find (X);
%! d = x - Mu(i);
%! d(d == 0) = zero_replacement;
%! ref = [i, j, d];

## Values: X(r,c) - Mu(r) at the stored entries with a zero difference
## stored as 1e-15; X's sizes, nzmax and pattern.
%!test
%! Xc = obscenter(X, Mu);
%! assert (issparse (Xc) && isreal (Xc) && isa (Xc, "double"));
%! assert (size (Xc), size (X));
%! assert (nzmax (Xc), nzmax (X));
%! assert (isequal (obs_triplets (Xc), ref));
%! assert (isequal (Xc != 0, X != 0));

## The zero rule, entry by entry: explicitly stored zeros minus +0, -0 and
## 2.5, equal values, NaN, equal infinities, a tiny nonzero difference.
%!test
%! x = [2; 2; 2; 7; NaN; Inf; 1; -Inf; 5];
%! s = [2; 2; 2; 0; 0; 0; 0; 0; 0];
%! n = numel (x);
%! ## Explicit zeros in X come from a module result: obsresid keeps them.
%! Xz = obsresid(sparse ((1:n)', 1, x, n, 1), s, 1);
%! assert (nnz (Xz), n);
%! mu = [0; -0; 2.5; 7; 1; Inf; 1 - 2^-53; Inf; NaN];
%! T = obs_triplets (obscenter (Xz, mu));
%! assert (T(:, 1:2), [(1:n)', ones(n, 1)]);
%! assert (isequaln (T(:, 3), [1e-15; 1e-15; -2.5; 1e-15; NaN; NaN; 2^-53; -Inf; NaN]));

## Subnormal differences are kept; the replacement is the double nearest 1e-15.
%!test
%! Xn = sparse ([1; 2; 3], 1, [-1; 2^-1060; 3 * 2^-1070], 3, 1);
%! Xc = obscenter(Xn, [-1; 0; 2^-1070]);
%! assert (obs_triplets (Xc), [1 1 1e-15; 2 1 2^-1060; 3 1 2^-1069]);
%! assert (num2hex (1e-15), "3cd203af9ee75616");

## Mu with several columns: only the first is used; column counts of X and
## Mu need not agree. Arguments after the second are ignored.
%!test
%! assert (isequal (obs_triplets (obscenter (X, [Mu, rand(rows (X), 4)])), ref));
%! assert (isequal (obs_triplets (obscenter (X, Mu, "ignored", 3)), ref));

## A call used as a statement still sets ans.
%!test
%! obscenter(X, Mu);
%! assert (isequal (obs_triplets (ans), ref));

## No stored entries: accepted even with a Mu without columns.
%!test
%! Xc = obscenter(sparse (4, 3), zeros (4, 0));
%! assert (size (Xc), [4 3]);
%! assert (nnz (Xc), 0);
%! assert (size (obscenter (sparse (0, 0), zeros (0, 1))), [0 0]);
%! assert (size (obscenter (sparse (5, 0), ones (5, 1))), [5 0]);

## Spare capacity: nzmax > nnz is kept.
%!test
%! Xs = spalloc (6, 5, 30);
%! Xs(2, 1) = 1.5; Xs(6, 4) = -2; Xs(1, 5) = 4;
%! Xc = obscenter(Xs, [4; 1.5; 0; 0; 0; 1]);
%! assert (nzmax (Xc), 30);
%! assert (obs_triplets (Xc), [2 1 1e-15; 6 4 -3; 1 5 1e-15]);

## The size test: rows of Mu against rows of X, with its own message and no
## identifier; nothing is created.
%!error <OBSCENTER: Mu should contain the same number of columns as X> obscenter(X, Mu')
%!error <OBSCENTER: Mu should contain the same number of columns as X> obscenter(X, Mu(2:end))
%!error <OBSCENTER: Mu should contain the same number of columns as X> obscenter(X, [Mu; 1])
%!error <OBSCENTER: Mu should contain the same number of columns as X> obscenter(sparse (3, 4), ones (1, 3))
%!test
%! try
%!   obscenter(X, Mu');
%!   error ("obscenter accepted a row of means");
%! catch err
%!   assert (err.message, "obscenter: OBSCENTER: Mu should contain the same number of columns as X");
%!   assert (err.identifier, "");
%! end
%!test
%! assert (size (obscenter (sparse ([0 2]), 1)), [1 2]);

## Errors with identifiers.
%!error id=obscenter:nargin obscenter()
%!error id=obscenter:nargin obscenter(X)
%!error <Expected at least 2 arguments> obscenter(X)
%!error id=obscenter:X obscenter(full (X), Mu)
%!error id=obscenter:X obscenter(X * 1i, Mu)
%!error id=obscenter:X obscenter(X != 0, Mu)
%!error <X must be a real sparse double matrix; received a 33 x 26 double> obscenter(full (X), Mu)
%!error id=obscenter:Mu obscenter(X, sparse (Mu))
%!error id=obscenter:Mu obscenter(X, Mu * 1i)
%!error id=obscenter:Mu obscenter(X, single (Mu))
%!error id=obscenter:Mu obscenter(X, int32 (Mu))
%!error id=obscenter:Mu obscenter(X, zeros (rows (X), 0))
%!error <Mu must have at least one column when X has stored entries> obscenter(X, zeros (rows (X), 0))

## After every rejected call the module still computes.
%!test
%! assert (isequal (obs_triplets (obscenter (X, Mu)), ref));

## Help beside the module file; its example runs.
%!test
%! assert (! isempty (strfind (evalc ("help obscenter"), "OBSCENTER Subtract a per-row value")));
%!test
%! obs_run_help_example ("obscenter");
