%OBSCENTER Subtract a per-row value from the stored entries of X.
%   Xc = OBSCENTER(X, Mu) returns the sparse matrix Xc with the sizes and
%   the pattern of X whose stored values are X(r,c) - Mu(r) at the stored
%   entries of X. Entries that X does not store stay unstored. A difference
%   that compares equal to zero is stored as 1e-15, so that no stored entry
%   of Xc is zero and the pattern survives later sparse arithmetic. One pass
%   on the calling thread. Where X(r,c) and Mu(r) are both NaN, the payload
%   of the NaN result may come from either.
%
%   Inputs:
%     X    M x N real sparse double: the observed values.
%     Mu   M x P real full double, P >= 1 when X has stored entries; only the
%          first column is used (typically the M x 1 row means).
%
%   Output:
%     Xc   M x N real sparse double with the pattern of X.
%
%   Errors (identifier: cause):
%     obscenter:nargin  fewer than two arguments.
%     obscenter:X       X is not a real sparse double matrix.
%     obscenter:Mu      Mu is not a real full double array, or has no column
%                       while X has stored entries.
%     "OBSCENTER: Mu should contain the same number of columns as X" (no
%     identifier): Mu does not have M rows (a 1 x M row of means is
%     rejected unless M is 1).
%
%   Example:
%     X = sprand(1000, 800, 0.05);
%     Mu = full(sum(X, 2)) ./ max(full(sum(spones(X), 2)), 1);
%     Xc = obscenter(X, Mu);
%     isequal(spones(Xc), spones(X))   % the pattern is kept
%
%   See also OBSRESID, OBSRESIDVAR.
