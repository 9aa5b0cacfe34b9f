// The residual and the running cost of the variance modes, for any index
// type: for slots first .. end-1 (col tracked by the walk from firstColumn)
//   Err[i] = X[i] - sum_k a*s, and the running cost from +0.0 of
//   mode 1: sum_i sum_k (s*(va*s) + (a*a)*vs) + va*vs
//   mode 2: sum_i sum_k (a*a)*vs
// with a = A(r,k), s = S(k,col), va = varA(r,k), vs = varS(k,col), r = ir[i].
//
// The cost is one chain of additions in storage order, entry by entry and
// ascending k, and that order is fixed; so is the residual sum's. What is
// free is when the terms and products are formed: the vector paths form them
// four (AVX2) or two (SSE2) components at a time into a small buffer, and the
// two chains take them from there one by one in their order. The running
// cost's chain of dependent additions is then the only thing carried from
// one entry to the next, and the gathers of the following entries overlap it.
// Each term is finished before it is added, in the operation order above.
//
// Pure computation: no host call, no allocation.
#ifndef OBS_VARIANCE_TERMS_H
#define OBS_VARIANCE_TERMS_H

#include <cstddef>

#include "column_walk.h"
#include "residual_tiles.h"

namespace obs_kernels {

template <class Index>
struct TVarianceInputs {
    const double *A;
    const double *S;
    const double *X;
    double *Err;
    const double *varS;
    const double *varA;
    const Index *ir;
    const Index *jc;
    Index numComponents;
    Index numRows;
};

// The cost modes (a record's CostMode): no cost; variances of S and A;
// variances of S only.
enum : int { kNoCost = 0, kVarianceSA = 1, kVarianceS = 2 };

// One term of the cost, in its fixed operation order.
template <int Mode>
inline double VarianceTerm(double a, double s, double va, double vs)
{
    if (Mode == kVarianceSA)
        return (s * (va * s) + (a * a) * vs) + va * vs;
    return (a * a) * vs;
}

// Portable path: one component at a time.
template <int Mode, class Index>
double VarianceEntriesPortable(const TVarianceInputs<Index> &in, Index first, Index end,
                               Index firstColumn)
{
    const Index numComponents = in.numComponents;
    const Index m = in.numRows;
    double cost = 0.0;
    Index col = firstColumn;
    for (Index i = first; i < end; ++i) {
        walk_columns(in.jc, i, col);
        const Index r = in.ir[i];
        const double *a = in.A + r;
        const double *va = Mode == kVarianceSA ? in.varA + r : nullptr;
        const double *s = in.S + numComponents * col;
        const double *vs = in.varS + numComponents * col;
        double sum = 0.0;
        for (Index k = 0; k < numComponents; ++k) {
            const double ak = a[k * m];
            sum = sum + ak * s[k];
            cost = cost + VarianceTerm<Mode>(ak, s[k], Mode == kVarianceSA ? va[k * m] : 0.0, vs[k]);
        }
        in.Err[i] = in.X[i] - sum;
    }
    return cost;
}

#if defined(OBS_X86_KERNELS)

// SSE2: two components at a time.
template <int Mode, class Index>
__attribute__((target("sse2"))) double VarianceEntriesSse2(const TVarianceInputs<Index> &in,
                                                           Index first, Index end, Index firstColumn)
{
    const Index numComponents = in.numComponents;
    const Index m = in.numRows;
    const Index paired = numComponents - numComponents % 2;
    double cost = 0.0;
    Index col = firstColumn;
    alignas(16) double prod[2], term[2];
    for (Index i = first; i < end; ++i) {
        walk_columns(in.jc, i, col);
        const Index r = in.ir[i];
        const double *ak = in.A + r;
        const double *vak = Mode == kVarianceSA ? in.varA + r : nullptr;
        const double *s = in.S + numComponents * col;
        const double *vs = in.varS + numComponents * col;
        double sum = 0.0;
        Index k = 0;
        for (; k < paired; k += 2, ak += 2 * m) {
            const __m128d a = _mm_loadh_pd(_mm_load_sd(ak), ak + m);
            const __m128d sv = _mm_loadu_pd(s + k);
            const __m128d vsv = _mm_loadu_pd(vs + k);
            __m128d t = _mm_mul_pd(_mm_mul_pd(a, a), vsv);
            if (Mode == kVarianceSA) {
                const __m128d va = _mm_loadh_pd(_mm_load_sd(vak), vak + m);
                vak += 2 * m;
                t = _mm_add_pd(_mm_add_pd(_mm_mul_pd(sv, _mm_mul_pd(va, sv)), t), _mm_mul_pd(va, vsv));
            }
            _mm_store_pd(prod, _mm_mul_pd(a, sv));
            _mm_store_pd(term, t);
            sum = sum + prod[0];
            sum = sum + prod[1];
            cost = cost + term[0];
            cost = cost + term[1];
        }
        if (k < numComponents) {
            const double a = *ak;
            sum = sum + a * s[k];
            cost = cost + VarianceTerm<Mode>(a, s[k], Mode == kVarianceSA ? *vak : 0.0, vs[k]);
        }
        in.Err[i] = in.X[i] - sum;
    }
    return cost;
}

// AVX2: four components at a time, A and varA gathered by broadcast loads and
// blends.
template <int Mode, class Index>
__attribute__((target("avx2"))) double VarianceEntriesAvx2(const TVarianceInputs<Index> &in,
                                                           Index first, Index end, Index firstColumn)
{
    const Index numComponents = in.numComponents;
    const std::size_t m = static_cast<std::size_t>(in.numRows);
    const Index quads = numComponents - numComponents % 4;
    double cost = 0.0;
    Index col = firstColumn;
    alignas(32) double prod[4], term[4];
    for (Index i = first; i < end; ++i) {
        walk_columns(in.jc, i, col);
        const Index r = in.ir[i];
        const double *ak = in.A + r;
        const double *vak = Mode == kVarianceSA ? in.varA + r : nullptr;
        const double *s = in.S + numComponents * col;
        const double *vs = in.varS + numComponents * col;
        double sum = 0.0;
        Index k = 0;
        for (; k < quads; k += 4, ak += 4 * m) {
            __m256d a = _mm256_broadcast_sd(ak);
            a = _mm256_blend_pd(a, _mm256_broadcast_sd(ak + m), 0x2);
            a = _mm256_blend_pd(a, _mm256_broadcast_sd(ak + 2 * m), 0x4);
            a = _mm256_blend_pd(a, _mm256_broadcast_sd(ak + 3 * m), 0x8);
            const __m256d sv = _mm256_loadu_pd(s + k);
            const __m256d vsv = _mm256_loadu_pd(vs + k);
            __m256d t = _mm256_mul_pd(_mm256_mul_pd(a, a), vsv);
            if (Mode == kVarianceSA) {
                __m256d va = _mm256_broadcast_sd(vak);
                va = _mm256_blend_pd(va, _mm256_broadcast_sd(vak + m), 0x2);
                va = _mm256_blend_pd(va, _mm256_broadcast_sd(vak + 2 * m), 0x4);
                va = _mm256_blend_pd(va, _mm256_broadcast_sd(vak + 3 * m), 0x8);
                vak += 4 * m;
                t = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(sv, _mm256_mul_pd(va, sv)), t),
                                  _mm256_mul_pd(va, vsv));
            }
            _mm256_store_pd(prod, _mm256_mul_pd(a, sv));
            _mm256_store_pd(term, t);
            sum = sum + prod[0];
            sum = sum + prod[1];
            sum = sum + prod[2];
            sum = sum + prod[3];
            cost = cost + term[0];
            cost = cost + term[1];
            cost = cost + term[2];
            cost = cost + term[3];
        }
        for (; k < numComponents; ++k, ak += m) {
            const double a = *ak;
            sum = sum + a * s[k];
            cost = cost + VarianceTerm<Mode>(a, s[k], Mode == kVarianceSA ? *vak : 0.0, vs[k]);
            if (Mode == kVarianceSA)
                vak += m;
        }
        in.Err[i] = in.X[i] - sum;
    }
    return cost;
}

#endif

// The variance entries of a path in a mode (1 or 2); returns the running cost.
template <class Index>
double VarianceEntries(TPath path, int mode, const TVarianceInputs<Index> &in, Index first, Index end,
                       Index firstColumn)
{
    switch (path) {
#if defined(OBS_X86_KERNELS)
    case kAvx2Path:
        return mode == kVarianceSA ? VarianceEntriesAvx2<kVarianceSA>(in, first, end, firstColumn)
                                   : VarianceEntriesAvx2<kVarianceS>(in, first, end, firstColumn);
    case kSse2Path:
        return mode == kVarianceSA ? VarianceEntriesSse2<kVarianceSA>(in, first, end, firstColumn)
                                   : VarianceEntriesSse2<kVarianceS>(in, first, end, firstColumn);
#endif
    default:
        return mode == kVarianceSA ? VarianceEntriesPortable<kVarianceSA>(in, first, end, firstColumn)
                                   : VarianceEntriesPortable<kVarianceS>(in, first, end, firstColumn);
    }
}

} // namespace obs_kernels

#endif
