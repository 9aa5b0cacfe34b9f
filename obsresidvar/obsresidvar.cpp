// [Err, cost] = obsresidvar(X, A, S [, varS [, varA [, numThreads]]]): the
// residual X - A*S at the stored entries of X and, with two results, the sum
// over stored entries and components of the variance term of A(r,k)*S(k,col).
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "arguments.h"
#include "block_driver.h"
#include "host_boundary.h"
#include "mex.h"
#include "residual_tiles.h"
#include "variance_terms.h"

namespace {

const char *const kModule = "obsresidvar";
const char *const kUsage = "[Err, cost] = obsresidvar(X, A, S [, varS [, varA [, numThreads]]])";

using obs_kernels::kNoCost;
using obs_kernels::kVarianceS;
using obs_kernels::kVarianceSA;

struct TParams {
    const double *A;
    const double *S;
    const double *X;
    double *Err;
    const double *varS;
    const double *varA;
    double cost;
    const mwIndex *ir;
    const mwIndex *jc;
    mwIndex numEntries;
    mwIndex firstEntry;
    mwIndex firstColumn;
    mwIndex numComponents;
    mwIndex numRows;
    int32_t CostMode;
    // The result's row indices, copied per block.
    mwIndex *ErrIr;
    // Without a cost: each block's chunk state (blockBytes) and, when the
    // entries repay it (rowCopy), the row-major copy of A that the residual
    // sweep reads. With a cost: the copies of A and varA that varianceCopy
    // plans (the shared scratch).
    size_t blockBytes;
    bool rowCopy;
    obs_kernels::TVarianceCopy varianceCopy;
    TScratch scratch;
    // The calling thread's rounding mode, which every block computes in.
    int roundingMode;
};

// The entries first .. end-1 (first < end) of p in p's cost mode, and the
// result's row indices of those slots; returns their running cost (0 without
// a cost). Without a cost the residual alone goes through the kernels that
// obsresid uses; with a cost, the variance kernel, which reads A (and varA)
// where the call's plan put them and gives the chain's cost in storage order
// (each entry's residual is the same either way). Both copy the row indices
// of the slots they compute.
double ComputeEntries(const TParams &p, mwIndex first, mwIndex end)
{
    const double *area = static_cast<const double *>(p.scratch.shared);
    if (p.CostMode == kNoCost) {
        const double *rows = p.rowCopy ? area : p.A;
        const obs_kernels::TResidualInputs<mwIndex> in = {rows, p.S,           p.X,       p.Err,  p.ir,
                                                          p.jc, p.numComponents, p.numRows, p.ErrIr};
        if (!p.rowCopy && p.numComponents >= 2)
            obs_kernels::ResidualInPlace(in, first, end, p.firstColumn);
        else
            obs_kernels::ResidualTiles(obs_kernels::FastestPath(), in, p.scratch.block, p.blockBytes, first,
                                       end, p.firstColumn);
        return 0.0;
    }
    const obs_kernels::TVarianceRows rows = obs_kernels::VarianceRowsOf(p.varianceCopy, p.A, p.varA, area);
    const obs_kernels::TVarianceInputs<mwIndex> in = {p.S,  p.X,           p.Err,     p.varS, p.ir,
                                                      p.jc, p.numComponents, p.numRows, rows,   p.ErrIr,
                                                      p.roundingMode == FE_TONEAREST};
    return obs_kernels::VarianceEntries(obs_kernels::FastestPath(), p.CostMode, in, first, end,
                                        p.firstColumn);
}

// Rows rowBegin .. rowEnd-1 of the row-major copy of A that the residual
// sweep reads, or in the cost modes of the copies the call's plan lays out.
void copy_rows_of_a(const TParams &p, void *area, size_t rowBegin, size_t rowEnd)
{
    if (p.CostMode == kNoCost)
        obs_kernels::CopyRowsOfA(p.A, p.numRows, p.numComponents, static_cast<double *>(area),
                                 static_cast<size_t>(p.numComponents), rowBegin, rowEnd);
    else
        obs_kernels::MakeVarianceCopy(p.varianceCopy, p.A, p.varA, static_cast<double *>(area), rowBegin,
                                      rowEnd);
}

// The block's slots, their row indices included (ComputeEntries copies them).
void ThreadComputations(TParams *params)
{
    // A block without slots has no scratch and reads nothing; its cost is 0.
    const mwIndex end = params->firstEntry + params->numEntries;
    params->cost = params->firstEntry < end ? ComputeEntries(*params, params->firstEntry, end) : 0.0;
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

// The cost mode, from nlhs and which variance arrays are given (an empty one
// counts as absent). An array is looked at only when the answer depends on it:
// varS only when a cost is asked for, varA only when varS is given, and then
// only for emptiness.
int32_t choose_cost_mode(int nlhs, int nrhs, const mxArray *prhs[])
{
    if (nlhs < 2 || nrhs < 4 || mxIsEmpty(prhs[3]))
        return kNoCost;
    return nrhs >= 5 && !mxIsEmpty(prhs[4]) ? kVarianceSA : kVarianceS;
}

} // namespace

extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    check_model_arguments(kModule, nrhs, prhs, kUsage);
    const int32_t costMode = choose_cost_mode(nlhs, nrhs, prhs);
    check_variances(kModule, prhs, costMode != kNoCost, costMode == kVarianceSA);
    const int32_t numThreads = nrhs >= 6 ? check_thread_count(kModule, prhs[5]) : 1;

    // Values are taken only from arrays that passed their checks and that the
    // cost mode reads: an unread varS or varA may be any host value (a function
    // handle or an object has no values to give, and a host may end the
    // process when asked for them).
    const mxArray *X = prhs[0];
    TParams shared = {};
    shared.A = mxGetPr(prhs[1]);
    shared.S = mxGetPr(prhs[2]);
    shared.X = mxGetPr(X);
    shared.varS = costMode == kNoCost ? nullptr : mxGetPr(prhs[3]);
    shared.varA = costMode == kVarianceSA ? mxGetPr(prhs[4]) : nullptr;
    shared.ir = mxGetIr(X);
    shared.jc = mxGetJc(X);
    shared.numComponents = static_cast<mwIndex>(mxGetN(prhs[1]));
    shared.numRows = static_cast<mwIndex>(mxGetM(X));
    shared.CostMode = costMode;
    const mwIndex numCols = static_cast<mwIndex>(mxGetN(X));
    const mwIndex numStored = shared.jc[numCols];

    const TPattern err = copy_pattern(X, kRowIndicesLater);
    plhs[0] = err.result;
    shared.Err = err.values;
    shared.ErrIr = err.ir;
    double *cost = nullptr;
    if (nlhs >= 2) {
        plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
        cost = mxGetPr(plhs[1]);
    }

    // The copies of A (and of varA in mode 1) for all blocks, where the
    // entries repay them; without a cost also each block's chunk state. (The
    // copies together are no larger than A and varA, which the address space
    // already holds.) The rounding mode is looked at once, here.
    shared.roundingMode = std::fegetround();
    TScratchPlan<TParams> plan = {0, 0, copy_rows_of_a, static_cast<size_t>(shared.numRows)};
    if (costMode == kNoCost) {
        shared.blockBytes = obs_kernels::ResidualBlockBytes(numCols);
        shared.rowCopy = obs_kernels::RowCopyRepays(numStored, shared.numRows, shared.numComponents);
        plan.blockBytes = shared.blockBytes;
        plan.sharedBytes =
            shared.rowCopy ? obs_kernels::RowsOfABytes(shared.numRows, shared.numComponents) : 0;
    } else {
        shared.varianceCopy =
            obs_kernels::PlanVarianceCopy(costMode, shared.numRows, shared.numComponents, numStored);
        plan.sharedBytes = shared.varianceCopy.bytes;
    }
    // The cost is the sum of the blocks' partial costs in block order, so the
    // cost modes keep the fixed blocks; the residual alone is the same however
    // the columns are shared, and its threads take pieces.
    const TSharing sharing = costMode == kNoCost ? kPieces : kBlocks;
    run_blocks(kModule, sharing, numThreads, numCols, numStored, shared.jc, shared, plan, thread_function,
               ThreadComputations,
               [cost, costMode](const TParams *records, int32_t numBlocks, int32_t failedJoins) {
                   if (cost == nullptr)
                       return;
                   *cost = 0.0;
                   // Without a cost mode no term is ever added: the cost is 0
                   // whatever the joins did.
                   if (costMode == kNoCost)
                       return;
                   // A block whose join failed may not have finished: its
                   // partial cost is unknown, and so is the total.
                   if (failedJoins > 0) {
                       *cost = std::numeric_limits<double>::quiet_NaN();
                       return;
                   }
                   for (int32_t b = 0; b < numBlocks; ++b)
                       *cost = *cost + records[b].cost;
               });
}
