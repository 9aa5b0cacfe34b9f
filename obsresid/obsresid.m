%OBSRESID Residual of X - A*S at the stored entries of X.
%   Err = OBSRESID(X, A, S) returns the sparse matrix Err with the sizes and
%   the pattern of X whose stored values are X - A*S at the stored entries
%   of X. The dense product A*S is never formed: each stored entry costs one
%   dot product of a row of A with a column of S. A residual that comes out
%   exactly zero stays stored, with the value 0.
%
%   Err = OBSRESID(X, A, S, numThreads) splits the columns of X into
%   numThreads blocks and computes them on worker threads (the last block
%   on the calling thread). Every thread count gives the same Err: each sum
%   from +0.0 in ascending k, in the rounding mode of the calling thread,
%   which the worker threads take over.
%
%   Memory: besides Err (the size of X), a call allocates a few hundred bytes
%   and at most 48 KiB of chunk state per thread, and, when X has at least
%   M/6 stored entries and K >= 2, one row-major copy of A (M*K doubles)
%   shared by all threads; with fewer entries A is read in place. Nothing is
%   kept after the call.
%
%   For its threads a call holds a record and a thread handle per block
%   (about 150 bytes each) and a stack per worker thread (the system's
%   default size). A thread count beyond what the system lets one process
%   hold at once (on Linux two memory mappings per thread, against
%   vm.max_map_count; on Windows 2^24 handles) ends the call with "Error
%   creating thread." before any of this is obtained.
%
%   A value computed from a NaN is NaN. Where two NaNs meet in one sum, the
%   payload (the mantissa bits) of the NaN result may come from either, and
%   may differ between thread counts, processors and builds.
%
%   Inputs:
%     X           M x N real sparse double: the observed values.
%     A           M x K real full double.
%     S           K x N real full double.
%     numThreads  optional real full double array; its first element,
%                 truncated toward zero, is the thread count, at least 1.
%                 Default 1 (one pass on the calling thread).
%
%   Output:
%     Err         M x N real sparse double with the pattern of X.
%
%   Errors (identifier: cause):
%     obsresid:nargin       fewer than three arguments.
%     obsresid:X            X is not a real sparse double matrix.
%     obsresid:A            A is not real full double, or has not M rows.
%     obsresid:S            S is not real full double, or is not K x N.
%     obsresid:numThreads   numThreads is not a non-empty real full double
%                           array, or its first element truncates to less
%                           than 1 (or beyond 2147483647).
%     obsresid:outOfMemory  the per-thread scratch arrays could not be
%                           obtained.
%     "Error creating thread." (no identifier): a worker thread could not be
%     started; the threads already started are joined first.
%
%   Example:
%     X = sprand(1000, 800, 0.05);
%     A = randn(1000, 4); S = randn(4, 800);
%     Err = obsresid(X, A, S, 2);
%     rms = sqrt(sum(nonzeros(Err) .^ 2) / nnz(X))
%
%   See also OBSRESIDVAR, OBSCENTER, SPARSE, NNZ.
