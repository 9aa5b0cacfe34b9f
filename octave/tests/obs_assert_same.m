%OBS_ASSERT_SAME Asserts that two calls gave the same results bit for bit.
%   OBS_ASSERT_SAME(MEX, NATIVE, LABEL) compares the two structs of OBS_BOTH:
%   the same error (identifier and message), or the same number of results,
%   each of the same class, sizes, sparsity and capacity, with the same
%   stored pattern (explicit zeros included) and the same value bits
%   (NaN and the sign of zero included); a result left unset must be unset
%   in both.
function obs_assert_same(mex, native, label)
  assert(native.err, mex.err, sprintf("%s: error", label));
  assert(numel(native.out), numel(mex.out), sprintf("%s: number of results", label));
  for k = 1:numel(mex.out)
    a = bits(mex.out{k});
    b = bits(native.out{k});
    for f = fieldnames(a)'
      if (! isequal(b.(f{1}), a.(f{1})))
        error("obs_assert_same: %s: result %d differs in its %s", label, k, f{1});
      end
    end
  end
end

function b = bits(v)
  ## A result slot the module left unset arrives undefined.
  if (! exist("v", "var"))
    b = struct("undefined", true);
    return;
  end
  b = struct("class", class(v), "size", size(v), "sparse", issparse(v), "real", isreal(v));
  if (issparse(v))
    [i, j, x] = find(v);
    b.nzmax = nzmax(v);
    b.pattern = [i(:), j(:)];
  else
    x = v;
  end
  b.values = typecast(double(x(:)), "uint64");
end
