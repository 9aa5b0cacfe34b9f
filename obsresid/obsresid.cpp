// Err = obsresid(X, A, S [, numThreads]): the residual X - A*S at the stored
// entries of the sparse X, in one pass or split over threads by column blocks.
#include <cstdint>

#include "arguments.h"
#include "block_driver.h"
#include "host_boundary.h"
#include "mex.h"
#include "residual_runs.h"

namespace {

const char *const kModule = "obsresid";
const char *const kUsage = "Err = obsresid(X, A, S [, numThreads])";

struct TParams {
    const double *A;
    const double *S;
    const double *X;
    double *Err;
    const mwIndex *ir;
    const mwIndex *jc;
    mwIndex numEntries;
    mwIndex firstEntry;
    mwIndex firstColumn;
    mwIndex numComponents;
    mwIndex numRows;
};

// Err[i] = X[i] - sum_k A(ir[i], k) * S(k, col) for slots first .. end-1, the
// sum taken from +0.0 in ascending k, col tracked by the walk from firstColumn.
// The entries are visited in cache tiles and summed several at a time on the
// fastest vector path of this processor; every value is the plain one.
void ResidualEntries(const double *A, const double *S, const double *X, double *Err,
                     const mwIndex *ir, const mwIndex *jc, mwIndex first, mwIndex end,
                     mwIndex firstColumn, mwIndex numComponents, mwIndex numRows)
{
    const obs_runs::TRunInputs in = {A, S, X, Err, ir, numComponents, numRows};
    obs_runs::ResidualTiles(obs_runs::SelectResidualKernels(), in, jc, first, end, firstColumn);
}

void ThreadComputations(TParams *params)
{
    const mwIndex end = params->firstEntry + params->numEntries;
    if (params->firstEntry >= end)
        return;
    ResidualEntries(params->A, params->S, params->X, params->Err, params->ir, params->jc,
                    params->firstEntry, end, params->firstColumn, params->numComponents,
                    params->numRows);
}

void *thread_function(void *arg)
{
    ThreadComputations(static_cast<TParams *>(arg));
    return nullptr;
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    check_model_arguments(kModule, nrhs, prhs, kUsage);
    const int32_t numThreads = nrhs > 3 ? check_thread_count(kModule, prhs[3]) : 1;

    const mxArray *X = prhs[0];
    TParams shared = {};
    shared.A = mxGetPr(prhs[1]);
    shared.S = mxGetPr(prhs[2]);
    shared.X = mxGetPr(X);
    shared.ir = mxGetIr(X);
    shared.jc = mxGetJc(X);
    shared.numComponents = static_cast<mwIndex>(mxGetN(prhs[1]));
    shared.numRows = static_cast<mwIndex>(mxGetM(X));
    const mwIndex numCols = static_cast<mwIndex>(mxGetN(X));
    const mwIndex numStored = shared.jc[numCols];

    const TPattern err = copy_pattern(X);
    plhs[0] = err.result;
    shared.Err = err.values;

    if (numThreads == 1) {
        ResidualEntries(shared.A, shared.S, shared.X, shared.Err, shared.ir, shared.jc, 0, numStored,
                        0, shared.numComponents, shared.numRows);
        return;
    }
    run_blocks(kModule, numThreads, numCols, numStored, shared.jc, shared, thread_function,
               ThreadComputations);
}
