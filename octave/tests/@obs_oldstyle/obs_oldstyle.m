%OBS_OLDSTYLE An object of an old-style (@folder) class, for argument tests.
%   P = OBS_OLDSTYLE(V) wraps the double V; the object itself is no double.
function p = obs_oldstyle(v)
  p = class(struct("value", v), "obs_oldstyle");
end
