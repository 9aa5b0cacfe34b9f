// Xc = obscenter(X, Mu): X with the Mu value of each stored entry's row
// subtracted; a difference that compares equal to zero is stored as 1e-15, so
// that no stored entry of Xc holds zero. One pass on the calling thread.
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
    check_nargin(kModule, nrhs, 2, kUsage);
    check_sparse_double(kModule, "X", prhs[0]);
    check_full_double(kModule, "Mu", prhs[1]);

    const mxArray *X = prhs[0];
    const mxArray *Mu = prhs[1];
    const size_t numRows = mxGetM(X);
    const size_t numCols = mxGetN(X);
    if (mxGetM(Mu) != numRows) {
        mexErrMsgTxt("OBSCENTER: Mu should contain the same number of columns as X");
        return;
    }

    const double *xValues = mxGetPr(X);
    const double *muValues = mxGetPr(Mu);
    const mwIndex *ir = mxGetIr(X);
    const mwIndex *jc = mxGetJc(X);
    const mwIndex numStored = jc[numCols];
    // The pass reads Mu's first column; without one it would read past Mu.
    if (numStored > 0 && mxGetN(Mu) == 0)
        raise_argument_error(kModule, "Mu",
                             "Mu must have at least one column when X has stored entries; received "
                             "a %lu x 0 double.",
                             static_cast<unsigned long>(mxGetM(Mu)));

    const TPattern xc = copy_pattern(X);
    plhs[0] = xc.result;
    obs_kernels::CenterEntries(xValues, muValues, xc.values, ir, numStored);
}
