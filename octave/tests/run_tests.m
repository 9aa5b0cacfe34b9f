%RUN_TESTS Runs the %! blocks of test files and prints one summary line each.
%   OK = RUN_TESTS(FILE, ...) is true when every file has tests and all of
%   them pass; failing blocks are printed as Octave's test runner reports them.
function ok = run_tests(varargin)
  ok = true;
  total_passed = 0;
  total = 0;
  printf("OBS_TEST_SEED=%d (added to every test's seed)\n", obs_seed_offset());
  for f = 1:numel(varargin)
    file = varargin{f};
    [passed, count] = test(file, "quiet", stdout);
    [~, name, ext] = fileparts(file);
    printf("%-20s %3d of %3d passed\n", [name, ext], passed, count);
    total_passed += passed;
    total += count;
    ok = ok && count > 0 && passed == count;
  end
  printf("%-20s %3d of %3d passed\n", "all", total_passed, total);
end
