%OBS_CLASS_TABLE Calls a module with each value in each argument position.
%   FAILED = OBS_CLASS_TABLE(MODULE, NOUT, BASE, DUE, VALUES, NAMES, GOOD)
%   calls MODULE with NOUT results on the arguments BASE, one position at a
%   time replaced by each of VALUES. Where DUE names the argument, the call
%   must end with the error MODULE:<name>; where DUE is "", the argument is
%   not read and GOOD(results) must be true. FAILED lists the calls that did
%   otherwise, as "<argument position> <class name>: <what happened>".
function failed = obs_class_table(module, nout, base, due, values, names, good)
  failed = {};
  for p = 1:numel(base)
    for v = 1:numel(values)
      args = base;
      args{p} = values{v};
      out = cell(1, nout);
      what = "";
      try
        [out{:}] = feval(module, args{:});
        if (! isempty(due{p}))
          what = "returned results";
        elseif (! good(out))
          what = "wrong results";
        end
      catch err
        want = [module ":" due{p}];
        if (isempty(due{p}) || ! strcmp(err.identifier, want))
          what = sprintf("error '%s' (%s)", err.identifier, err.message);
        end
      end
      if (! isempty(what))
        failed{end + 1} = sprintf("%d %s: %s", p, names{v}, what);
      end
    end
  end
end
