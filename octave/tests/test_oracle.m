%TEST_ORACLE The modules' results against the C++ oracle's, bit for bit.
%   The inputs of OBS_ORACLE_FIXTURE carry full 53-bit values, so that every
%   product and sum rounds and the order of the additions shows in the bits;
%   the expected bits come from the oracle of the C++ suites, not from the
%   arithmetic of this Octave (which on i386 rounds through x87 extended
%   precision). Run with run_tests("test_oracle.m") on a path that holds the
%   modules.

%!shared f, X, A, S, varS, varA, Mu, bits
%! f = obs_oracle_fixture ();
%! make = @(p) sparse (f.([p "_ir"])(:) + 1, repelem ((1:f.([p "_size"])(2))', diff (f.([p "_jc"])(:))),
%!                     f.([p "_values"]), f.([p "_size"])(1), f.([p "_size"])(2));
%! X = make ("x");
%! m = rows (X);
%! n = columns (X);
%! A = reshape (f.a, m, f.k);
%! S = reshape (f.s, f.k, n);
%! varS = reshape (f.var_s, f.k, n);
%! varA = reshape (f.var_a, m, f.k);
%! Mu = f.mu;
%! ## The value bits of a result's stored entries, in storage order.
%! bits = @(R) typecast (obs_triplets (R)(:, 3), "uint64");
%! assert (nnz (X), numel (f.x_values));

## The residual, in every thread count and through both residual modules.
%!test
%! want = typecast (f.err, "uint64");
%! for t = f.threads
%!   assert (isequal (bits (obsresid (X, A, S, t)), want), sprintf ("obsresid, numThreads %d", t));
%!   assert (isequal (bits (obsresidvar (X, A, S, varS, varA, t)), want),
%!           sprintf ("obsresidvar, numThreads %d", t));
%! end

## The cost of each mode: one running sum, or the blocks' sums in block order.
%!test
%! for i = 1:numel (f.threads)
%!   t = f.threads(i);
%!   [~, c] = obsresidvar(X, A, S, varS, varA, t);
%!   assert (num2hex (c), num2hex (f.cost_sa(i)), sprintf ("varianceSA, numThreads %d", t));
%!   [~, c] = obsresidvar(X, A, S, varS, [], t);
%!   assert (num2hex (c), num2hex (f.cost_s(i)), sprintf ("varianceS, numThreads %d", t));
%! end

## obscenter, equal values of Mu replaced by 1e-15.
%!test
%! assert (isequal (bits (obscenter (X, Mu)), typecast (f.center, "uint64")));

## Plain IEEE double: no double rounding (x87), no fused multiply-add.
%!test
%! Xe = sparse (f.edge_x_ir(:) + 1, [1; 2], f.edge_x_values, 2, 2);
%! R = obsresid(Xe, reshape (f.edge_a, 2, 2), reshape (f.edge_s, 2, 2));
%! assert (num2hex (obs_triplets (R)(:, 3)), num2hex (f.edge_err));
