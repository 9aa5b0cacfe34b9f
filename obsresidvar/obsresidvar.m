%OBSRESIDVAR Residual of X - A*S at the stored entries of X, with a variance cost.
%   Err = OBSRESIDVAR(X, A, S) returns the sparse matrix Err with the sizes
%   and the pattern of X whose stored values are X - A*S at the stored
%   entries of X, computed as OBSRESID computes it: the same values, but for
%   the payload of a NaN result, which may come from either of two NaNs that
%   meet in one sum and may differ between the two modules.
%
%   [Err, cost] = OBSRESIDVAR(X, A, S, varS, varA) also returns the scalar
%   cost: the sum over the stored entries (r, c) of X and the components k
%   of the variance of the product of independent A(r,k) and S(k,c) with
%   variances varA(r,k) and varS(k,c):
%       (S(k,c)*(varA(r,k)*S(k,c)) + (A(r,k)*A(r,k))*varS(k,c)) + varA(r,k)*varS(k,c)
%   [Err, cost] = OBSRESIDVAR(X, A, S, varS) takes varA as zero, so each
%   term is A(r,k)^2 * varS(k,c). Without varS, cost is 0. An empty varS or
%   varA ([]) counts as absent. The cost is computed only when it is asked
%   for, and varS and varA are only checked then.
%
%   [Err, cost] = OBSRESIDVAR(X, A, S, varS, varA, numThreads) splits the
%   columns of X into numThreads blocks computed on worker threads. Err is
%   the same for every thread count; the cost is the sum of the blocks'
%   partial sums, in block order, so it may differ in the last bits.
%
%   Every value is that of the plain evaluation (the cost one running sum in
%   storage order, per block) in the rounding mode of the calling thread,
%   which the worker threads take over.
%
%   Memory: besides Err (the size of X) and cost, a call allocates a few
%   hundred bytes per thread (without a cost also up to 48 KiB of chunk
%   state per thread) and, when X has at least M/6 stored entries and
%   K >= 2, one copy shared by all threads: a row-major copy of A (M*K
%   doubles), or with a cost that uses varA, of A and varA (2*M*K doubles).
%   With fewer entries, or K = 1, A and varA are read in place. Nothing is
%   kept after the call.
%
%   For its threads a call holds a record and a thread handle per block
%   (about 150 bytes each) and a stack per worker thread (the system's
%   default size). A thread count beyond what the system lets one process
%   hold at once (on Linux two memory mappings per thread, against
%   vm.max_map_count; on Windows 2^24 handles) ends the call with "Error
%   creating thread." before any of this is obtained.
%
%   Inputs:
%     X           M x N real sparse double: the observed values.
%     A           M x K real full double.
%     S           K x N real full double.
%     varS        K x N real full double, or [] (optional).
%     varA        M x K real full double, or [] (optional).
%     numThreads  optional real full double array; its first element,
%                 truncated toward zero, is the thread count, at least 1.
%                 Default 1 (one pass on the calling thread).
%
%   Outputs:
%     Err         M x N real sparse double with the pattern of X.
%     cost        1 x 1 double (NaN if a worker thread could not be joined
%                 while varS is used).
%
%   Errors (identifier: cause):
%     obsresidvar:nargin       fewer than three arguments.
%     obsresidvar:X            X is not a real sparse double matrix.
%     obsresidvar:A            A is not real full double, or has not M rows.
%     obsresidvar:S            S is not real full double, or is not K x N.
%     obsresidvar:varS         varS (used by the cost) is not a K x N real
%                              full double.
%     obsresidvar:varA         varA (used by the cost) is not an M x K real
%                              full double.
%     obsresidvar:numThreads   numThreads is not a non-empty real full
%                              double array, or its first element truncates
%                              to less than 1 (or beyond 2147483647).
%     obsresidvar:outOfMemory  the scratch memory (the per-thread arrays,
%                              the row-major copies) could not be obtained.
%     "Error creating thread." (no identifier): a worker thread could not be
%     started; the threads already started are joined first.
%
%   Example:
%     X = sprand(1000, 800, 0.05);
%     A = randn(1000, 4); S = randn(4, 800);
%     varA = 0.01 * ones(size(A)); varS = 0.01 * ones(size(S));
%     [Err, cost] = obsresidvar(X, A, S, varS, varA, 2);
%     expected_sse = sum(nonzeros(Err) .^ 2) + cost
%
%   See also OBSRESID, OBSCENTER.
