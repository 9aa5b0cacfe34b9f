%OBS_TRIPLETS Stored entries of a sparse matrix as [row, column, value] rows.
%   T = OBS_TRIPLETS(M) lists every stored entry of M in storage order,
%   explicit zeros included (find keeps them; isequal on sparse matrices
%   does not see them), so that two results compare entry by entry.
function T = obs_triplets(M)
  [i, j, v] = find(M);
  T = [i(:), j(:), v(:)];
  if (rows(T) != nnz(M))
    error("obs_triplets: find returned %d of %d stored entries", rows(T), nnz(M));
  end
end
