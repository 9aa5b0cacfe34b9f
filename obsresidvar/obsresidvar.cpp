// [Err, cost] = obsresidvar(X, A, S [, varS [, varA [, numThreads]]]): the
// residual X - A*S at the stored entries of X and, with two results, the sum
// over stored entries and components of the variance term of A(r,k)*S(k,col).
#include <cstdint>
#include <limits>

#include "block_driver.h"
#include "host_boundary.h"
#include "mex.h"
#include "residual_runs.h"

namespace {

const char *const kModule = "obsresidvar";
const char *const kUsage = "[Err, cost] = obsresidvar(X, A, S [, varS [, varA [, numThreads]]])";

// 0: no cost; 1: variances of S and A; 2: variances of S only.
enum : int32_t { kNoCost = 0, kVarianceSA = 1, kVarianceS = 2 };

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
};

// For slots first .. end-1 (col tracked by the walk from firstColumn):
//   Err[i] = X[i] - sum_k a*s, and returns the running cost from +0.0 of
//   mode 1: sum_i sum_k (s*(va*s) + (a*a)*vs) + va*vs
//   mode 2: sum_i sum_k (a*a)*vs
// with a = A(r,k), s = S(k,col), va = varA(r,k), vs = varS(k,col), r = ir[i].
// Each term is finished before it is added; the mode is fixed per loop.
template <int32_t Mode>
double VarianceEntries(const TParams &p, mwIndex first, mwIndex end)
{
    const mwIndex numComponents = p.numComponents;
    const mwIndex numRows = p.numRows;
    double cost = 0.0;
    mwIndex col = p.firstColumn;
    for (mwIndex i = first; i < end; ++i) {
        walk_columns(p.jc, i, col);
        const mwIndex r = p.ir[i];
        const double *a = p.A + r;
        const double *s = p.S + numComponents * col;
        double sum = 0.0;
        for (mwIndex k = 0; k < numComponents; ++k) {
            const double ak = a[k * numRows];
            const double sk = s[k];
            sum = sum + ak * sk;
            if (Mode == kVarianceSA) {
                const double vak = p.varA[r + k * numRows];
                const double vsk = p.varS[numComponents * col + k];
                const double term = (sk * (vak * sk) + (ak * ak) * vsk) + vak * vsk;
                cost = cost + term;
            } else if (Mode == kVarianceS) {
                cost = cost + (ak * ak) * p.varS[numComponents * col + k];
            }
        }
        p.Err[i] = p.X[i] - sum;
    }
    return cost;
}

// The entries first .. end-1 of p in p's cost mode; returns their running cost
// (0 without a cost, and 0 for no entries).
// Without a cost the residual alone goes through the tiled vector kernel that
// obsresid uses (same values: each entry's sum is unchanged). With a cost,
// the terms must reach the one running cost in storage order, entry by entry,
// so that loop keeps the storage order: its serial chain of additions, not
// the reads, sets its speed.
double ComputeEntries(const TParams &p, mwIndex first, mwIndex end)
{
    switch (p.CostMode) {
    case kVarianceSA: return VarianceEntries<kVarianceSA>(p, first, end);
    case kVarianceS: return VarianceEntries<kVarianceS>(p, first, end);
    default: {
        const obs_runs::TRunInputs in = {p.A, p.S, p.X, p.Err, p.ir, p.numComponents, p.numRows};
        obs_runs::ResidualTiles(obs_runs::SelectResidualKernels(), in, p.jc, first, end, p.firstColumn);
        return 0.0;
    }
    }
}

void ThreadComputations(TParams *params)
{
    const mwIndex end = params->firstEntry + params->numEntries;
    params->cost = ComputeEntries(*params, params->firstEntry, end);
}

void *thread_function(void *arg)
{
    ThreadComputations(static_cast<TParams *>(arg));
    return nullptr;
}

// The variance arrays a cost mode reads must be laid out like S and A.
void check_variances(int32_t mode, const mxArray *prhs[])
{
    if (mode == kNoCost)
        return;
    const mxArray *X = prhs[0];
    const mxArray *A = prhs[1];
    check_full_double(kModule, "varS", prhs[3]);
    check_size(kModule, "varS", prhs[3], mxGetN(A), mxGetN(X), "the size of S");
    if (mode == kVarianceSA) {
        check_full_double(kModule, "varA", prhs[4]);
        check_size(kModule, "varA", prhs[4], mxGetM(X), mxGetN(A), "the size of A");
    }
}

// The cost mode, from nlhs and which variance arrays are given. An array is
// looked at only when the answer depends on it: varS only when a cost is
// asked for, varA only when varS is given, and then only for emptiness.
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
    check_variances(costMode, prhs);
    if (nrhs >= 6)
        check_thread_count(kModule, prhs[5]);

    // Values are taken only from arrays that passed their checks and that the
    // cost mode reads: an unread varS or varA may be any host value (a function
    // handle or an object has no values to give, and a host may end the
    // process when asked for them).
    const mxArray *X = prhs[0];
    const mxArray *A = prhs[1];
    const mxArray *S = prhs[2];
    const double *varS = costMode == kNoCost ? nullptr : mxGetPr(prhs[3]);
    const double *varA = costMode == kVarianceSA ? mxGetPr(prhs[4]) : nullptr;

    TParams shared = {};
    shared.X = mxGetPr(X);
    shared.A = mxGetPr(A);
    shared.S = mxGetPr(S);
    shared.varS = varS;
    shared.varA = varA;
    shared.numRows = static_cast<mwIndex>(mxGetM(X));
    const mwIndex numCols = static_cast<mwIndex>(mxGetN(X));
    shared.numComponents = static_cast<mwIndex>(mxGetN(A));
    shared.ir = mxGetIr(X);
    shared.jc = mxGetJc(X);
    const mwIndex numStored = shared.jc[numCols];
    shared.CostMode = costMode;

    const TPattern err = copy_pattern(X);
    plhs[0] = err.result;
    shared.Err = err.values;
    double *cost = nullptr;
    if (nlhs >= 2) {
        plhs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
        cost = mxGetPr(plhs[1]);
    }

    const int32_t numThreads = nrhs >= 6 ? read_thread_count(prhs[5]) : 1;
    if (numThreads == 1) {
        const double total = ComputeEntries(shared, 0, numStored);
        if (cost != nullptr)
            *cost = total;
        return;
    }
    run_blocks(kModule, numThreads, numCols, numStored, shared.jc, shared, thread_function,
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
