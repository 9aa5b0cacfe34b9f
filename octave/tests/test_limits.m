%TEST_LIMITS Octave tests of the thread driver's failures under an address-space limit.
%   Covers obsresid and obsresidvar, the modules that start threads.
%   Run in an Octave started under `ulimit -v 2000000` (about 2 GB): the
%   scratch arrays for 2^31-1 threads cannot be obtained, and 1000 worker
%   stacks (8 MB each) do not fit, so thread creation fails part way. The
%   threads already started are joined before the call ends, and Octave,
%   whose error unwinds through the module, goes on computing.

%!shared X, A, S, ref
%! [X, A, S] = obs_problem(5, 30, 40, 3, 0.3, "dyadic");
%! [i, j, x] = find (X);
%! ref = [i, j, x - obs_stored_product(X, A, S)];

%!test
%! limits = fileread ("/proc/self/limits");
%! line = regexp (limits, "Max address space\\s+(\\S+)", "tokens", "once");
%! assert (! isempty (line) && ! strcmp (line{1}, "unlimited"),
%!         "run this file under an address-space limit (ulimit -v)");
%! assert (str2double (line{1}) <= 4e9, "the address-space limit must be at most 4 GB");

## 2^31-1 threads: the scratch arrays cannot be obtained, or, where the
## system's limits show that so many threads can never start, "Error creating
## thread." before the arrays are asked for.
%!function obs_expect_no_threads (module, err)
%!  if (isempty (err.identifier))
%!    assert (err.message, [module ": Error creating thread."]);
%!  else
%!    assert (err.identifier, [module ":outOfMemory"]);
%!    assert (err.message, [module ": Out of memory: the scratch arrays of the worker threads could not be obtained."]);
%!  end
%!endfunction

%!test
%! try
%!   obsresid(X, A, S, 2147483647);
%!   error ("obsresid with 2^31-1 threads did not fail");
%! catch err
%!   obs_expect_no_threads ("obsresid", err);
%! end
%! try
%!   [E, c] = obsresidvar(X, A, S, ones (size (S)), [], 2147483647);
%!   error ("obsresidvar with 2^31-1 threads did not fail");
%! catch err
%!   obs_expect_no_threads ("obsresidvar", err);
%! end
%! try
%!   obsresidvar(X, A, S, [], [], 2147483647);
%!   error ("obsresidvar with 2^31-1 threads did not fail");
%! catch err
%!   obs_expect_no_threads ("obsresidvar", err);
%! end

%!test
%! try
%!   obsresid(X, A, S, 1000);
%!   error ("obsresid with 1000 threads did not fail");
%! catch err
%!   assert (err.message, "obsresid: Error creating thread.");
%!   assert (err.identifier, "");
%! end
%! try
%!   [E, c] = obsresidvar(X, A, S, ones (size (S)), ones (size (A)), 1000);
%!   error ("obsresidvar with 1000 threads did not fail");
%! catch err
%!   assert (err.message, "obsresidvar: Error creating thread.");
%!   assert (err.identifier, "");
%! end

## The failed calls left nothing behind that breaks later calls.
%!test
%! T = obs_cost_terms (X, A, S, ones (size (S)), ones (size (A)));
%! for t = [1, 2, 4]
%!   assert (isequal (obs_triplets (obsresid (X, A, S, t)), ref));
%!   [E, c] = obsresidvar(X, A, S, ones (size (S)), ones (size (A)), t);
%!   assert (isequal (obs_triplets (E), ref));
%!   assert (c, obs_block_cost (X, T, t));
%! end
