%OBS_SEED_OFFSET The number in OBS_TEST_SEED, or 0 when it is unset.
function offset = obs_seed_offset()
  offset = 0;
  text = getenv("OBS_TEST_SEED");
  if (! isempty(text))
    offset = str2double(text);
    if (! (isfinite(offset) && offset == round(offset) && offset >= 0))
      error("obs_seed_offset: OBS_TEST_SEED must be a whole number; received '%s'", text);
    end
  end
end
