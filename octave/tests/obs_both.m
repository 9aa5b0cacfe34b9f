%OBS_BOTH Calls a module through its MEX file and through its native entry.
%   [MEX, NATIVE] = OBS_BOTH(NAME, NOUT, ARG1, ...) calls NAME(ARG1, ...) with
%   NOUT results (0: as a statement, the result taken from ans) twice: with
%   the MEX file that the path already holds, then with the native entry of
%   the installed obsmex package first on the path (added for the call and
%   taken off again). Each of MEX and NATIVE is a struct: out, the results
%   in a cell, and err, "identifier|message" of the error the call raised
%   ("" when none).
function [mex, native] = obs_both(name, nout, varargin)
  persistent native_dir;
  if (isempty(native_dir))
    pkg("load", "obsmex");
    native_dir = fileparts(which(name));
    pkg("unload", "obsmex");
  end
  mex = call_entry(".mex", name, nout, varargin);
  addpath(native_dir, "-begin");
  unwind_protect
    native = call_entry(".oct", name, nout, varargin);
  unwind_protect_cleanup
    rmpath(native_dir);
  end_unwind_protect
end

function r = call_entry(ext, name, nout, args)
  [~, ~, found] = fileparts(which(name));
  if (! strcmp(found, ext))
    error("obs_both: %s resolves to '%s', not to its %s file", name, which(name), ext);
  end
  r = struct("out", {{}}, "err", "");
  try
    if (nout == 0)
      feval(name, args{:});
      r.out = {ans};
    else
      [r.out{1:nout}] = feval(name, args{:});
    end
  catch err
    r.err = [err.identifier, "|", err.message];
  end
end
