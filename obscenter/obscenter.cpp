// Xc = obscenter(X, Mu): X with the Mu value of each stored entry's row
// subtracted; a difference that compares equal to zero is stored as 1e-15, so
// that no stored entry of Xc holds zero. One pass on the calling thread.
#include "arguments.h"
#include "host_boundary.h"
#include "mex.h"

namespace {

const char *const kModule = "obscenter";
const char *const kUsage = "Xc = obscenter(X, Mu)";

// The double nearest to 1e-15 (bit pattern 0x3CD203AF9EE75616).
const double zeroReplacement = 1e-15;

// Xc[i] = X[i] - Mu[ir[i]], or zeroReplacement where that compares equal to 0.
void CenterEntries(const double *X, const double *Mu, double *Xc, const mwIndex *ir, mwIndex numStored)
{
    for (mwIndex i = 0; i < numStored; ++i) {
        const double d = X[i] - Mu[ir[i]];
        Xc[i] = d == 0.0 ? zeroReplacement : d;
    }
}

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
    CenterEntries(xValues, muValues, xc.values, ir, numStored);
}
