%TEST_NATIVE The native entries of the obsmex package against the MEX files.
%   Every case calls a module through both entries (OBS_BOTH) and asserts
%   bit-identical results or the same error, identifier and message
%   included. Run in an Octave that has the MEX files on the path and the
%   package installed in its package list, under an address-space limit of
%   at most 4 GB (for the last case: a result that cannot be allocated).

%!shared X, A, S, varS, varA, Mu, Xs, As, Ss, Xz, cases
%! [X, A, S] = obs_problem(29, 45, 31, 4, 0.3);
%! varS = rand (size (S));
%! varA = rand (size (A));
%! Mu = round (8 * rand (rows (X), 1)) / 2;
%! Xs = spalloc (6, 5, 30);
%! Xs(2, 1) = 1.5; Xs(6, 4) = -2; Xs(1, 5) = 4;
%! As = reshape (1:12, 6, 2); Ss = reshape (1:10, 2, 5) / 4;
%! ## Special values and explicit zeros: a stored 0, -0, NaN, Inf, -Inf, 1e-300.
%! Xz = obsresid(sparse ((1:6)', 1, [2; 2; NaN; Inf; -Inf; 1e-300], 6, 1), [2; 2 + 2^-52; 0; 0; 0; 0], 1);
%! ## {label, module, number of results, arguments}
%! cases = {
%!   "residual",               "obsresid", 1, {X, A, S}
%!   "statement",              "obsresid", 0, {X, A, S, 3}
%!   "threads 2",              "obsresid", 1, {X, A, S, 2}
%!   "threads 7",              "obsresid", 1, {X, A, S, 7}
%!   "more threads than cols", "obsresid", 1, {X, A, S, 40}
%!   "fractional threads",     "obsresid", 1, {X, A, S, 2.9}
%!   "extra argument",         "obsresid", 1, {X, A, S, 2, "ignored"}
%!   "no components",          "obsresid", 1, {X, zeros(rows (X), 0), zeros(0, columns (X)), 3}
%!   "0 x 0",                  "obsresid", 1, {sparse(0, 0), zeros(0, 2), zeros(2, 0)}
%!   "no stored entry",        "obsresid", 1, {sparse(4, 3), ones(4, 2), ones(2, 3), 2}
%!   "no columns",             "obsresid", 1, {sparse(5, 0), ones(5, 1), ones(1, 0)}
%!   "spare capacity",         "obsresid", 1, {Xs, As, Ss, 2}
%!   "special values",         "obsresid", 1, {Xz, ones(6, 1), 0}
%!   "two results",            "obsresid", 2, {X, A, S}
%!   "noCost, one result",     "obsresidvar", 1, {X, A, S, varS, varA}
%!   "varianceSA",             "obsresidvar", 2, {X, A, S, varS, varA}
%!   "varianceSA, threads",    "obsresidvar", 2, {X, A, S, varS, varA, 3}
%!   "varianceS",              "obsresidvar", 2, {X, A, S, varS}
%!   "varianceS, empty varA",  "obsresidvar", 2, {X, A, S, varS, [], 4}
%!   "var no varS",            "obsresidvar", 2, {X, A, S, [], varA}
%!   "var three arguments",    "obsresidvar", 2, {X, A, S}
%!   "var threads > cols",     "obsresidvar", 2, {X, A, S, varS, varA, 50}
%!   "var spare capacity",     "obsresidvar", 2, {Xs, As, Ss, ones(2, 5), ones(6, 2), 2}
%!   "var statement",          "obsresidvar", 0, {X, A, S, varS, varA}
%!   "var three results",      "obsresidvar", 3, {X, A, S, varS, varA}
%!   "var unread arguments",   "obsresidvar", 1, {X, A, S, "not", {"read"}}
%!   "var unread objects",     "obsresidvar", 2, {X, A, S, [], containers.Map(), 2}
%!   "center",                 "obscenter", 1, {X, Mu}
%!   "center statement",       "obscenter", 0, {X, Mu}
%!   "center Mu columns",      "obscenter", 1, {X, [Mu, rand(rows (X), 3)], "ignored"}
%!   "center zero rule",       "obscenter", 1, {Xz, [2; -0; 1; Inf; 0; 1e-300]}
%!   "center spare capacity",  "obscenter", 1, {Xs, [4; 1.5; 0; 0; 0; 1]}
%!   "center empty",           "obscenter", 1, {sparse(4, 3), zeros(4, 0)}
%!   ## Errors: each wrong kind of argument in each position.
%!   "no argument",            "obsresid", 1, {}
%!   "two arguments",          "obsresid", 1, {X, A}
%!   "X full",                 "obsresid", 1, {full(X), A, S}
%!   "X complex",              "obsresid", 1, {X * 1i, A, S}
%!   "X logical",              "obsresid", 1, {X != 0, A, S}
%!   "X cell",                 "obsresid", 1, {{X}, A, S}
%!   "X sparse logical",       "obsresid", 1, {sparse(true), A, S}
%!   "X sparse complex",       "obsresid", 1, {sparse(2 + 1i), A, S}
%!   "X function handle",      "obsresid", 1, {@sin, A, S}
%!   "X classdef object",      "obsresid", 1, {inputParser(), A, S}
%!   "X handle object",        "obsresid", 1, {containers.Map("k", 1), A, S}
%!   "X old-style object",     "obsresid", 1, {obs_oldstyle(2), A, S}
%!   "A range",                "obsresid", 1, {X, 1:rows(X), S}
%!   "threads range",          "obsresid", 1, {X, A, S, 2:3}
%!   "A sparse",               "obsresid", 1, {X, sparse(A), S}
%!   "A single",               "obsresid", 1, {X, single(A), S}
%!   "A rows",                 "obsresid", 1, {X, A(1:end-1, :), S}
%!   "A struct",               "obsresid", 1, {X, struct("a", 1), S}
%!   "S int32",                "obsresid", 1, {X, A, int32(S)}
%!   "S size",                 "obsresid", 1, {X, A, S'}
%!   "S char",                 "obsresid", 1, {X, A, "S"}
%!   "threads 0",              "obsresid", 1, {X, A, S, 0}
%!   "threads NaN",            "obsresid", 1, {X, A, S, NaN}
%!   "threads 2^31",           "obsresid", 1, {X, A, S, 2^31}
%!   "threads empty",          "obsresid", 1, {X, A, S, []}
%!   "threads handle",         "obsresid", 1, {X, A, S, @sin}
%!   "threads logical",        "obsresid", 1, {X, A, S, true}
%!   "threads complex",        "obsresid", 1, {X, A, S, 2 + 1i}
%!   "threads 3-D",            "obsresid", 1, {X, A, S, ones(2, 2, 2)}
%!   "var nargin",             "obsresidvar", 2, {X, A}
%!   "var varS size",          "obsresidvar", 2, {X, A, S, varS', varA}
%!   "var varS sparse",        "obsresidvar", 2, {X, A, S, sparse(varS)}
%!   "var varA size",          "obsresidvar", 2, {X, A, S, varS, varA'}
%!   "var varA int8",          "obsresidvar", 2, {X, A, S, varS, int8(varA)}
%!   "var threads -1",         "obsresidvar", 1, {X, A, S, [], [], -1}
%!   "var threads char",       "obsresidvar", 1, {X, A, S, [], [], "4"}
%!   "center nargin",          "obscenter", 1, {X}
%!   "center Mu rows",         "obscenter", 1, {X, Mu'}
%!   "center Mu longer",       "obscenter", 1, {X, [Mu; 1]}
%!   "center X full",          "obscenter", 1, {full(X), Mu}
%!   "center Mu sparse",       "obscenter", 1, {X, sparse(Mu)}
%!   "center Mu complex",      "obscenter", 1, {X, Mu * 1i}
%!   "center Mu no column",    "obscenter", 1, {X, zeros(rows (X), 0)}
%!   "center Mu cell",         "obscenter", 1, {X, num2cell(Mu)}
%! };

## Every case gives the same results, bit for bit, or the same error; the
## table reaches both outcomes.
%!test
%! errors = 0;
%! for c = 1:rows (cases)
%!   [label, name, nout, args] = cases{c, :};
%!   [mex, native] = obs_both(name, nout, args{:});
%!   obs_assert_same(mex, native, label);
%!   errors += ! isempty (mex.err);
%! end
%! assert (errors > 30 && errors < rows (cases) - 20);

## A larger problem over many threads, with the cost in both modes.
%!test
%! [Xb, Ab, Sb] = obs_problem(31, 400, 330, 12, 0.1);
%! for t = [1, 4, 16]
%!   [mex, native] = obs_both("obsresid", 1, Xb, Ab, Sb, t);
%!   obs_assert_same(mex, native, sprintf ("large, %d threads", t));
%!   [mex, native] = obs_both("obsresidvar", 2, Xb, Ab, Sb, ones (size (Sb)), ones (size (Ab)), t);
%!   obs_assert_same(mex, native, sprintf ("large cost, %d threads", t));
%! end

## The same help text through both entries.
%!test
%! for name = {"obsresid", "obsresidvar", "obscenter"}
%!   pkg load obsmex
%!   unwind_protect
%!     native = evalc (sprintf ("help %s", name{1}));
%!   unwind_protect_cleanup
%!     pkg unload obsmex
%!   end_unwind_protect
%!   mex = evalc (sprintf ("help %s", name{1}));
%!   strip = @(t) regexprep (t, "^'[^\n]*\n", "");
%!   assert (strip (native), strip (mex));
%! end

## A result that cannot be allocated ends the call with Octave's own
## out-of-memory error; the session goes on computing. X takes about half of
## the address space left, so its copy cannot be made.
%!test
%! limits = fileread ("/proc/self/limits");
%! line = regexp (limits, "Max address space\\s+(\\S+)", "tokens", "once");
%! assert (! isempty (line) && ! strcmp (line{1}, "unlimited"),
%!         "run this file under an address-space limit (ulimit -v)");
%! status = fileread ("/proc/self/status");
%! used = 1024 * str2double (regexp (status, "VmSize:\\s+(\\d+)", "tokens", "once"){1});
%! ## A slot holds a double and an index of Octave's own width (4 bytes in
%! ## an Octave with 32-bit indices, such as Debian's i386 one).
%! slot_bytes = 8 + 4 * (1 + (sizemax () > double (intmax ("int32"))));
%! slots = floor (0.55 * (str2double (line{1}) - used) / slot_bytes);
%! Xh = spalloc (10, 10, slots);
%! Xh(3, 4) = 2;
%! for name = {"obsresid", "obscenter"}
%!   if (strcmp (name{1}, "obsresid"))
%!     args = {Xh, ones(10, 1), ones(1, 10)};
%!   else
%!     args = {Xh, ones(10, 1)};
%!   end
%!   pkg load obsmex
%!   unwind_protect
%!     try
%!       feval (name{1}, args{:});
%!       error ("%s: a result of %d slots was allocated", name{1}, slots);
%!     catch err
%!       assert (err.identifier, "Octave:bad-alloc");
%!       assert (err.message, "out of memory or dimension too large for Octave's index type");
%!     end
%!     E = obsresid (X, A, S, 2);
%!   unwind_protect_cleanup
%!     pkg unload obsmex
%!   end_unwind_protect
%!   assert (isequal (obs_triplets (E), obs_triplets (obsresid (X, A, S))));
%! end
