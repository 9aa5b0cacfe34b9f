%TEST_ARGUMENT_CLASSES Every Octave class in every argument position of every module.
%   Run with run_tests("test_argument_classes.m") on a path that holds the
%   modules and the @obs_oldstyle class folder (octave/tests). Each call must
%   end with the identified error of the argument or, where the call does not
%   read that argument (obsresidvar's varS and varA without a cost, varA
%   without varS, arguments after the last), with the module's usual result;
%   the session must live through all of them.

%!shared X, A, S, varS, varA, Mu, ref, values, names, cost_of
%! [X, A, S] = obs_problem(29, 9, 7, 3, 0.4, "dyadic");
%! varS = rand (size (S));
%! varA = rand (size (A));
%! Mu = rand (rows (X), 1);
%! [i, j, x] = find (X);
%! ref = [i, j, x - obs_stored_product(X, A, S)];
%! [~, cost_of] = obsresidvar(X, A, S, varS, varA, 2);
%! values = {@sin, inputParser(), containers.Map("k", 1), obs_oldstyle(2), ...
%!           struct("a", 1), {1}, "ab", true, int32(2), single(2), 2 + 1i, ...
%!           sparse(true), sparse(2 + 1i)};
%! names = cellfun (@class, values, "UniformOutput", false);
%! names{end - 2} = "complex"; names{end - 1} = "sparse logical";
%! names{end} = "sparse complex";

## obsresidvar with one result: X, A, S and the thread count are read, varS,
## varA and the 7th argument are not.
%!test
%! base = {X, A, S, varS, varA, 2, 3};
%! due = {"X", "A", "S", "", "", "numThreads", ""};
%! failed = obs_class_table ("obsresidvar", 1, base, due, values, names, ...
%!                           @(out) isequal (obs_triplets (out{1}), ref));
%! assert (failed, {});

## obsresidvar with the cost: varS and varA are read too.
%!test
%! base = {X, A, S, varS, varA, 2, 3};
%! due = {"X", "A", "S", "varS", "varA", "numThreads", ""};
%! failed = obs_class_table ("obsresidvar", 2, base, due, values, names, ...
%!   @(out) isequal (obs_triplets (out{1}), ref) && isequal (out{2}, cost_of));
%! assert (failed, {});

## obsresidvar with the cost and an empty varS: varA is not read, the cost is 0.
%!test
%! base = {X, A, S, [], varA, 2};
%! due = {"X", "A", "S", "varS", "", "numThreads"};
%! failed = obs_class_table ("obsresidvar", 2, base, due, values, names, ...
%!   @(out) isequal (obs_triplets (out{1}), ref) && isequal (out{2}, 0));
%! assert (failed, {});

## obsresid: the 5th argument is not read.
%!test
%! base = {X, A, S, 2, 3};
%! due = {"X", "A", "S", "numThreads", ""};
%! failed = obs_class_table ("obsresid", 1, base, due, values, names, ...
%!                           @(out) isequal (obs_triplets (out{1}), ref));
%! assert (failed, {});

## obscenter: the 3rd argument is not read.
%!test
%! want = obs_triplets (obscenter (X, Mu));
%! base = {X, Mu, 3};
%! due = {"X", "Mu", ""};
%! failed = obs_class_table ("obscenter", 1, base, due, values, names, ...
%!                           @(out) isequal (obs_triplets (out{1}), want));
%! assert (failed, {});

## The session lives on and the modules still compute.
%!test
%! assert (isequal (obs_triplets (obsresidvar (X, A, S, @sin, containers.Map (), 2)), ref));
%! assert (isequal (obs_triplets (obsresid (X, A, S)), ref));
