%OBS_RUN_HELP_EXAMPLE Runs the Example section of a module's help text.
%   OBS_RUN_HELP_EXAMPLE(NAME) takes the lines of `help NAME` between
%   "Example:" and "See also" and runs them in this function's own
%   workspace (output captured), so a test sees an error in the example
%   and none of its variables.
function obs_run_help_example(name)
  text = evalc(sprintf("help %s", name));
  first = strfind(text, "Example:");
  last = strfind(text, "See also");
  if (isempty(first) || isempty(last))
    error("obs_run_help_example: no Example section in the help of %s", name);
  end
  evalc(text(first(1) + numel("Example:"):last(1) - 1));
end
