// Xc = obscenter(X, Mu): X with the Mu value of each stored entry's row
// subtracted; a difference that compares equal to zero is stored as 1e-15, so
// that no stored entry of Xc holds zero. One pass on the calling thread.
#include "arguments.h"
#include "centring.h"
#include "host_boundary.h"
#include "mex.h"

namespace {

const char *const kModule = "obscenter";
const char *const kUsage = "Xc = obscenter(X, Mu)";

} // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    check_center_arguments(kModule, nrhs, prhs, kUsage);

    const mxArray *X = prhs[0];
    const double *xValues = mxGetPr(X);
    const double *muValues = mxGetPr(prhs[1]);
    const mwIndex *ir = mxGetIr(X);
    const mwIndex numStored = mxGetJc(X)[mxGetN(X)];

    const TPattern xc = copy_pattern(X);
    plhs[0] = xc.result;
    obs_kernels::CenterEntries(xValues, muValues, xc.values, ir, numStored);
}
