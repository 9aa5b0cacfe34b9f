%OBS_STORED_PRODUCT Row i of A times column j of S at every stored entry of X.
%   P = OBS_STORED_PRODUCT(X, A, S) sums the products in ascending component
%   order starting from +0, the order the modules use, one value per stored
%   entry of X in storage order.
function P = obs_stored_product(X, A, S)
  [i, j] = find(X);
  P = zeros(numel(i), 1);
  for k = 1:columns(A)
    P = P + A(i, k) .* S(k, j)';
  end
end
