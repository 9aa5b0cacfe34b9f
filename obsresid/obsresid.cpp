// Err = obsresid(X, A, S [, numThreads]): the residual X - A*S at the stored
// entries of the sparse X, in one pass or split over threads by column blocks.
#include <cstdint>

#include "block_driver.h"
#include "host_boundary.h"
#include "mex.h"
#include "residual_tiles.h"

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
    // The result's row indices and their count, copied per block.
    mwIndex *ErrIr;
    mwIndex nzmax;
};

// Err[i] = X[i] - sum_k A(ir[i], k) * S(k, col) for slots first .. end-1, the
// sum taken from +0.0 in ascending k, col tracked by the walk from firstColumn;
// and the result's row indices ErrIr of those slots, copied chunk by chunk as
// the sweep reaches them. The entries are visited in cache tiles and summed
// several at a time on the fastest vector path of this processor; every value
// is the plain one.
void ResidualEntries(const double *A, const double *S, const double *X, double *Err,
                     const mwIndex *ir, const mwIndex *jc, mwIndex first, mwIndex end,
                     mwIndex firstColumn, mwIndex numComponents, mwIndex numRows, mwIndex *ErrIr)
{
    const obs_kernels::TResidualInputs<mwIndex> in = {A,  S,           X,       Err,  ir,
                                                      jc, numComponents, numRows, ErrIr};
    obs_kernels::ResidualTiles(in, first, end, firstColumn);
}

// The block's slots, their row indices included (the sweep copies them).
void ThreadComputations(TParams *params)
{
    const mwIndex end = params->firstEntry + params->numEntries;
    if (params->firstEntry >= end)
        return;
    ResidualEntries(params->A, params->S, params->X, params->Err, params->ir, params->jc,
                    params->firstEntry, end, params->firstColumn, params->numComponents,
                    params->numRows, params->ErrIr);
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
    if (nrhs > 3)
        check_thread_count(kModule, prhs[3]);

    const mxArray *X = prhs[0];
    const mxArray *A = prhs[1];
    const mxArray *S = prhs[2];
    const double *xValues = mxGetPr(X);
    const double *aValues = mxGetPr(A);
    const double *sValues = mxGetPr(S);
    const mwIndex numRows = static_cast<mwIndex>(mxGetM(X));
    const mwIndex numCols = static_cast<mwIndex>(mxGetN(X));
    const mwIndex numComponents = static_cast<mwIndex>(mxGetN(A));
    const mwIndex *ir = mxGetIr(X);
    const mwIndex *jc = mxGetJc(X);
    const mwIndex numStored = jc[numCols];

    const TPattern err = copy_pattern(X, kRowIndicesLater);
    plhs[0] = err.result;

    const int32_t numThreads = nrhs > 3 ? read_thread_count(prhs[3]) : 1;
    if (numThreads == 1) {
        copy_slots<mwIndex>(ir, err.ir, numStored, err.nzmax);
        ResidualEntries(aValues, sValues, xValues, err.values, ir, jc, 0, numStored, 0,
                        numComponents, numRows, err.ir);
        return;
    }
    const TParams shared = {aValues, sValues, xValues,       err.values, ir,     jc,       0,
                            0,       0,       numComponents, numRows,    err.ir, err.nzmax};
    run_blocks(kModule, numThreads, numCols, numStored, jc, shared, thread_function,
               ThreadComputations);
}
