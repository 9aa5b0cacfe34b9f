%OBS_COST_TERMS Variance terms of every stored entry and component.
%   T = OBS_COST_TERMS(X, A, S, varS, varA) is nnz(X) x K, one row per stored
%   entry (r, c) of X in storage order, one column per component k:
%     (S(k,c)*(varA(r,k)*S(k,c)) + (A(r,k)*A(r,k))*varS(k,c)) + varA(r,k)*varS(k,c)
%   with varA given, and (A(r,k)*A(r,k))*varS(k,c) with varA = [].
function T = obs_cost_terms(X, A, S, varS, varA)
  [i, j] = find(X);
  a = A(i, :);
  s = S(:, j)';
  vs = varS(:, j)';
  if (isempty(varA))
    T = (a .* a) .* vs;
  else
    va = varA(i, :);
    T = (s .* (va .* s) + (a .* a) .* vs) + va .* vs;
  end
end
