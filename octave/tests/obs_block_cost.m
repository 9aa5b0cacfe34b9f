%OBS_BLOCK_COST The cost as the modules add it up over column blocks.
%   C = OBS_BLOCK_COST(X, T, numThreads) adds the terms T (from
%   OBS_COST_TERMS) one by one from +0 in storage order, entry by entry and
%   component by component, within each block of columns, then adds the
%   blocks' partial sums from +0 in block order. Blocks: floor(N/numThreads)
%   columns each, the last block takes the rest; numThreads = 1 is the
%   single pass.
function C = obs_block_cost(X, T, numThreads)
  [~, j] = find(X);
  n = columns(X);
  per = floor(n / numThreads);
  first = (0:numThreads - 1) * per + 1;
  last = [first(2:end) - 1, n];
  C = 0;
  for b = 1:numThreads
    terms = T(j >= first(b) & j <= last(b), :)';
    partial = 0;
    for t = terms(:)'
      partial = partial + t;
    end
    C = C + partial;
  end
end
