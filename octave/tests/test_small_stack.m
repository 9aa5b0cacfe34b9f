%TEST_SMALL_STACK Every module, threaded and not, on a 128 KiB stack.
%   Run in an Octave started under `ulimit -s 128` (octave/run-small-stack.sh),
%   whose worker threads, created with default attributes, get the same limit:
%   the modules keep their scratch on the heap, so no call may overflow a
%   thread's stack. Covers the short sums (k = 1, 3), the column sweep (k = 5)
%   and the windowed sweep (k = 40 over 2000 rows), the cost modes and obscenter.

%!test
%! limits = fileread ("/proc/self/limits");
%! line = regexp (limits, "Max stack size\\s+(\\S+)", "tokens", "once");
%! assert (! isempty (line) && ! strcmp (line{1}, "unlimited"),
%!         "run this file under a stack limit (ulimit -s 128)");
%! assert (str2double (line{1}) <= 131072, "the stack limit must be at most 128 KiB");

%!test
%! assert (obsresid (sparse (1), 1, 1), sparse (1, 1, 0));
%! for shape = {[2000, 30, 1, 0.2], [300, 40, 3, 0.3], [300, 40, 5, 0.3], [2000, 30, 40, 0.1]}
%!   s = shape{1};
%!   [X, A, S] = obs_problem (120 + s(3), s(1), s(2), s(3), s(4));
%!   [i, j, x] = find (X);
%!   ref = [i, j, x - obs_stored_product(X, A, S)];
%!   assert (isequal (obs_triplets (obsresid (X, A, S)), ref));
%!   assert (isequal (obs_triplets (obsresidvar (X, A, S)), ref));
%!   for t = [1, 2, 4, 31]
%!     assert (isequal (obs_triplets (obsresid (X, A, S, t)), ref));
%!     assert (isequal (obs_triplets (obsresidvar (X, A, S, [], [], t)), ref));
%!   end
%! end

%!test
%! [X, A, S] = obs_problem (131, 300, 40, 5, 0.3);
%! varS = rand (size (S));
%! varA = rand (size (A));
%! [i, j, x] = find (X);
%! ref = [i, j, x - obs_stored_product(X, A, S)];
%! T1 = obs_cost_terms (X, A, S, varS, varA);
%! T2 = obs_cost_terms (X, A, S, varS, []);
%! for t = [1, 2, 4]
%!   [E, c] = obsresidvar (X, A, S, varS, varA, t);
%!   assert (isequal (obs_triplets (E), ref));
%!   assert (c, obs_block_cost (X, T1, t));
%!   [E, c] = obsresidvar (X, A, S, varS, [], t);
%!   assert (isequal (obs_triplets (E), ref));
%!   assert (c, obs_block_cost (X, T2, t));
%! end

%!test
%! [X, A] = obs_problem (132, 300, 40, 1, 0.3);
%! Mu = randn (rows (X), 1);
%! [i, j, x] = find (X);
%! d = x - Mu(i);
%! d(d == 0) = 1e-15;
%! assert (isequal (obs_triplets (obscenter (X, Mu)), [i, j, d]));
