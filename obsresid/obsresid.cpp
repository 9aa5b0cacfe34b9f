// Err = obsresid(X, A, S [, numThreads]): the residual X - A*S at the stored
// entries of the sparse X, in one pass or split over threads by column blocks.
#include <cfenv>
#include <cstdint>

#include "arguments.h"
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
    // The result's row indices, copied per block.
    mwIndex *ErrIr;
    // Each block's chunk state (blockBytes) and, when the entries repay it
    // (rowCopy), the row-major copy of A.
    size_t blockBytes;
    bool rowCopy;
    TScratch scratch;
    // The calling thread's rounding mode, which every block computes in.
    int roundingMode;
};

// Err[i] = X[i] - sum_k A(ir[i], k) * S(k, col) for slots first .. end-1, the
// sum taken from +0.0 in ascending k, col tracked by the walk from firstColumn;
// and the result's row indices ErrIr of those slots, copied as the sweep
// reaches them. A is read from the call's row-major copy (the shared scratch),
// the entries summed several at a time on the fastest path of this processor,
// or, without a copy, in place entry by entry; every value is the plain one.
void ResidualEntries(const TParams &p, mwIndex first, mwIndex end)
{
    const double *rows = p.rowCopy ? static_cast<const double *>(p.scratch.shared) : p.A;
    const obs_kernels::TResidualInputs<mwIndex> in = {rows, p.S,           p.X,       p.Err,  p.ir,
                                                      p.jc, p.numComponents, p.numRows, p.ErrIr};
    if (!p.rowCopy && p.numComponents >= 2) {
        obs_kernels::ResidualInPlace(in, first, end, p.firstColumn);
        return;
    }
    obs_kernels::ResidualTiles(obs_kernels::FastestPath(), in, p.scratch.block, p.blockBytes, first, end,
                               p.firstColumn);
}

// Rows rowBegin .. rowEnd-1 of the row-major copy of A that every block reads.
void copy_rows_of_a(const TParams &p, void *area, size_t rowBegin, size_t rowEnd)
{
    obs_kernels::CopyRowsOfA(p.A, p.numRows, p.numComponents, static_cast<double *>(area),
                             static_cast<size_t>(p.numComponents), rowBegin, rowEnd);
}

// The block's slots, their row indices included (the sweep copies them).
void ThreadComputations(TParams *params)
{
    const mwIndex end = params->firstEntry + params->numEntries;
    if (params->firstEntry >= end)
        return;
    ResidualEntries(*params, params->firstEntry, end);
}

// A worker computes in the calling thread's rounding mode, whether or not
// the threads library hands it on (the Windows builds' does not).
void *thread_function(void *arg)
{
    TParams *params = static_cast<TParams *>(arg);
    if (std::fegetround() != params->roundingMode)
        std::fesetround(params->roundingMode);
    ThreadComputations(params);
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

    // Each block copies the row indices of its own slots (the single pass all
    // of them); copy_pattern creates the result and copies the column starts
    // and the spare slots' row indices.
    const TPattern err = copy_pattern(X, kRowIndicesLater);
    plhs[0] = err.result;
    shared.Err = err.values;
    shared.ErrIr = err.ir;

    shared.roundingMode = std::fegetround();
    shared.blockBytes = obs_kernels::ResidualBlockBytes(numCols);
    shared.rowCopy = obs_kernels::RowCopyRepays(numStored, shared.numRows, shared.numComponents);
    const TScratchPlan<TParams> plan = {
        shared.blockBytes, shared.rowCopy ? obs_kernels::RowsOfABytes(shared.numRows, shared.numComponents) : 0,
        shared.rowCopy ? copy_rows_of_a : nullptr, static_cast<size_t>(shared.numRows)};
    // No value depends on how the columns are shared: the threads take pieces.
    run_blocks(kModule, kPieces, numThreads, numCols, numStored, shared.jc, shared, plan, thread_function,
               ThreadComputations);
}
