// The residual and the running cost of the variance modes, for any index
// type: for slots first .. end-1 (col tracked by the walk from firstColumn)
//   Err[i] = X[i] - sum_k a*s, and the running cost from +0.0 of
//   mode 1: sum_i sum_k (s*(va*s) + (a*a)*vs) + va*vs
//   mode 2: sum_i sum_k (a*a)*vs
// with a = A(r,k), s = S(k,col), va = varA(r,k), vs = varS(k,col), r = ir[i].
//
// The cost is one chain of additions in storage order, entry by entry and
// ascending k, each term finished in the operation order above before it is
// added; the residual sum likewise. Both results are that chain's bits, but
// the cost is not formed by it: the slots are taken in chunks of kChunkSlots,
// whose terms go into the exact binade sum (binade_sum.h), and a chunk that
// sum refuses, or does not start, is formed by the chain itself.
//
// Where A and varA are read (TVarianceRows) is decided once per call, by
// PlanVarianceCopy: row-major copies (each row of A followed by that row of
// varA in mode 1, so that an entry reads one contiguous run), or A and varA
// themselves where there is one component, or where the call's entries are too
// few to repay a copy (then every slot goes through the chain). The vector
// paths take L::kWidth components of L::kWidth entries at a time; the products
// of the residual are transposed so that each entry's sum takes them in
// ascending k. Each entry's row index is copied into the result's where the
// entry reads it. Every path gives the same bits, in every rounding mode.
//
// Pure computation: no host call, no allocation.
#ifndef OBS_VARIANCE_TERMS_H
#define OBS_VARIANCE_TERMS_H

#include <cstddef>
#include <cstdint>

#include "binade_sum.h"
#include "column_walk.h"
#include "lanes.h"
#include "residual_tiles.h"

namespace obs_kernels {

// The cost modes (a record's CostMode): no cost; variances of S and A;
// variances of S only.
enum : int { kNoCost = 0, kVarianceSA = 1, kVarianceS = 2 };

// Where the kernel reads A(r,q) (a[r * rowStride + q * step]) and, in mode 1,
// varA(r,q) (va at the same offset). together: each row of A is followed by
// that row of varA (va = a + numComponents), one contiguous run.
struct TVarianceRows {
    const double *a;
    const double *va;
    std::size_t rowStride;
    std::size_t step;
    bool together;
};

// How a call in mode 1 or 2 reads A and varA, decided here once: row-major
// copies when there are two components or more and the call's stored entries
// repay them (RowCopyRepays), otherwise A and varA in place (with one
// component they are their own row-major copies).
struct TVarianceCopy {
    int mode;
    std::size_t numRows, numComponents;
    bool made;
    std::size_t bytes; // of the copy (0 when none is made)
};

template <class Index>
inline TVarianceCopy PlanVarianceCopy(int mode, Index numRows, Index numComponents, Index numStored)
{
    const std::size_t m = static_cast<std::size_t>(numRows), k = static_cast<std::size_t>(numComponents);
    const bool made = RowCopyRepays(numStored, numRows, numComponents);
    const std::size_t matrices = mode == kVarianceSA ? 2 : 1;
    return {mode, m, k, made, made ? matrices * m * k * sizeof(double) : 0};
}

// Fills the copy's area (plan.bytes): the rows of A, in mode 1 each followed
// by that row of varA; of every row, or of the rows rowBegin .. rowEnd-1.
inline void MakeVarianceCopy(const TVarianceCopy &plan, const double *A, const double *varA, double *area,
                             std::size_t rowBegin, std::size_t rowEnd)
{
    const std::size_t m = plan.numRows, k = plan.numComponents;
    if (plan.mode != kVarianceSA) {
        CopyRowsOfA(A, m, k, area, k, rowBegin, rowEnd);
        return;
    }
    CopyRowsOfA(A, m, k, area, 2 * k, rowBegin, rowEnd);
    CopyRowsOfA(varA, m, k, area + k, 2 * k, rowBegin, rowEnd);
}

inline void MakeVarianceCopy(const TVarianceCopy &plan, const double *A, const double *varA, double *area)
{
    MakeVarianceCopy(plan, A, varA, area, 0, plan.numRows);
}

// Where the kernel reads, for the plan and its area.
inline TVarianceRows VarianceRowsOf(const TVarianceCopy &plan, const double *A, const double *varA,
                                    const double *area)
{
    const std::size_t m = plan.numRows, k = plan.numComponents;
    const bool sa = plan.mode == kVarianceSA;
    if (plan.made)
        return {area, sa ? area + k : nullptr, sa ? 2 * k : k, 1, sa};
    // In place: row r at r, component q at q * m (one component: step unused).
    return {A, sa ? varA : nullptr, 1, k < 2 ? 1 : m, false};
}

template <class Index>
struct TVarianceInputs {
    const double *S;
    const double *X;
    double *Err;
    const double *varS;
    const Index *ir;
    const Index *jc;
    Index numComponents;
    Index numRows;
    TVarianceRows rows;
    // When not null, the result's row indices, copied from ir entry by entry.
    Index *patternIr;
    // Whether the caller's rounding mode is to nearest (looked at once per
    // call): the binade sum holds only there.
    bool toNearest;
};

// One term of the cost, in its fixed operation order.
template <int Mode>
inline double VarianceTerm(double a, double s, double va, double vs)
{
    if (Mode == kVarianceSA)
        return (s * (va * s) + (a * a) * vs) + va * vs;
    return (a * a) * vs;
}

namespace variance {

// Slots per chunk of the binade sum.
const int kChunkSlots = 256;
// Entries ahead whose rows are prefetched.
const int kPrefetchAhead = 8;

// Whether no value of rows rows of n values each, stride apart from v, has
// its sign bit set.
inline bool SignsClear(const double *v, std::size_t n, std::size_t rows, std::size_t stride)
{
    std::uint64_t any = 0;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t i = 0; i < n; ++i)
            any |= Bits(v[r * stride + i]);
    return (any >> 63) == 0;
}

// One term of the cost in every lane, from a, s, vs and, in mode 1, va.
template <int Mode, class L>
OBS_ON_PATH inline void Term(L &t, const L &a, const L &s, const L &vs, L &va)
{
    t = a; // (a*a)*vs
    t *= a;
    t *= vs;
    if (Mode == kVarianceSA) {
        L sva = va; // s*(va*s)
        sva *= s;
        sva *= s;
        sva += t;
        va *= vs; // va*vs
        sva += va;
        t = sva;
    }
}

// Where a group's entries read: their rows of A and varA, their columns of S
// and varS, and the same as offsets (for gathers) into the rows and into S.
// With Shared, every entry lies in the first one's column.
template <int W>
struct TGroup {
    const double *a[W], *va[W], *s[W], *vs[W];
    std::size_t rows[W], columns[W];
};

// With Scaled (mode 2), varS is read multiplied by scale (1/u in every lane)
// and the terms go to the binade sum as they are (binade::kLowestScaled).

// Components q .. q+L::kWidth-1 of a group of L::kWidth entries: their terms
// into the binade sum, then their products, transposed, into the entries'
// sums in ascending k.
template <int Mode, bool Shared, bool Scaled, class L, class Sum>
OBS_ON_PATH inline void GroupStep(const TGroup<L::kWidth> &g, std::size_t q, Sum &cost, L &sum, const L &scale)
{
    L sv, vsv, p[L::kWidth];
    for (int e = 0; e < L::kWidth; ++e) {
        if (e == 0 || !Shared) {
            sv.Load(g.s[e] + q);
            vsv.Load(g.vs[e] + q);
            if (Scaled)
                vsv *= scale;
        }
        L va, t;
        p[e].Load(g.a[e] + q);
        if (Mode == kVarianceSA)
            va.Load(g.va[e] + q);
        Term<Mode>(t, p[e], sv, vsv, va);
        cost.template Add<Scaled>(t, e & 1);
        p[e] *= sv;
    }
    Transpose(p);
    for (int e = 0; e < L::kWidth; ++e)
        sum += p[e];
}

// Component q of the group's entries, one entry per lane (the last
// components, fewer than L::kWidth).
template <int Mode, bool Shared, bool Scaled, class L, class Index, class Sum>
OBS_ON_PATH inline void GroupTail(const TVarianceInputs<Index> &in, const TGroup<L::kWidth> &g, std::size_t q,
                                  Sum &cost, L &sum, const L &scale)
{
    L av, va, sv, vsv, t;
    av.Gather(in.rows.a + q, g.rows);
    if (Mode == kVarianceSA)
        va.Gather(in.rows.va + q, g.rows);
    if (Shared) {
        sv.Splat(g.s[0] + q);
        vsv.Splat(g.vs[0] + q);
    } else {
        sv.Gather(in.S + q, g.columns);
        vsv.Gather(in.varS + q, g.columns);
    }
    if (Scaled)
        vsv *= scale;
    Term<Mode>(t, av, sv, vsv, va);
    cost.template Add<Scaled>(t, 0);
    av *= sv;
    sum += av;
}

// Components q .. q+L::kWidth/2-1 of the group's entries in L::kWidth/2
// vectors, each holding entry j's in the lower half and entry j+L::kWidth/2's
// in the upper: their terms into the binade sum, their products, transposed
// into one vector per component, into the entries' sums in ascending k.
template <int Mode, bool Shared, bool Scaled, class L, class Sum>
OBS_ON_PATH inline void GroupHalfStep(const TGroup<L::kWidth> &g, std::size_t q, Sum &cost, L &sum, const L &scale)
{
    constexpr int H = L::kWidth / 2;
    L sv, vsv, p[H > 0 ? H : 1];
    for (int j = 0; j < H; ++j) {
        if (Shared) {
            if (j == 0) {
                sv.SplatHalves(g.s[0] + q);
                vsv.SplatHalves(g.vs[0] + q);
                if (Scaled)
                    vsv *= scale;
            }
        } else {
            sv.LoadHalves(g.s[j] + q, g.s[j + H] + q);
            vsv.LoadHalves(g.vs[j] + q, g.vs[j + H] + q);
            if (Scaled)
                vsv *= scale;
        }
        L va, t;
        p[j].LoadHalves(g.a[j] + q, g.a[j + H] + q);
        if (Mode == kVarianceSA)
            va.LoadHalves(g.va[j] + q, g.va[j + H] + q);
        Term<Mode>(t, p[j], sv, vsv, va);
        cost.template Add<Scaled>(t, j & 1);
        p[j] *= sv;
    }
    L::TransposeHalves(p);
    for (int c = 0; c < H; ++c)
        sum += p[c];
}

// The components of a group: L::kWidth at a time, then the rest (fewer than
// L::kWidth) L::kWidth/2 at a time, the last one by one.
template <int Mode, bool Shared, bool Scaled, class L, class Index, class Sum>
OBS_ON_PATH inline void GroupSteps(const TVarianceInputs<Index> &in, const TGroup<L::kWidth> &g, Sum &cost, L &sum,
                                   const L &scale)
{
    const std::size_t W = L::kWidth, k = static_cast<std::size_t>(in.numComponents);
    std::size_t q = 0;
    for (; q + W <= k; q += W)
        GroupStep<Mode, Shared, Scaled>(g, q, cost, sum, scale);
    if (W >= 4)
        for (; q + W / 2 <= k; q += W / 2)
            GroupHalfStep<Mode, Shared, Scaled>(g, q, cost, sum, scale);
    for (; q < k; ++q)
        GroupTail<Mode, Shared, Scaled>(in, g, q, cost, sum, scale);
}

// The residual of entries i .. i+L::kWidth-1, their row indices, and their
// terms into the binade sum; col is walked to the last entry's column. The
// rows are read with step 1.
template <int Mode, bool Scaled, class L, class Index, class Sum>
OBS_ON_PATH inline void GroupEntries(const TVarianceInputs<Index> &in, Index i, Index &col, Sum &cost, const L &scale)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    TGroup<L::kWidth> g;
    walk_columns(in.jc, i, col);
    // Shared: every entry in col, whose slots run to jc[col + 1] (no walk).
    const bool shared = in.jc[col + 1] - i >= static_cast<Index>(L::kWidth);
    for (int e = 0; e < L::kWidth; ++e) {
        if (e > 0 && !shared)
            walk_columns(in.jc, static_cast<Index>(i + e), col);
        const Index r = in.ir[i + e];
        if (in.patternIr != nullptr)
            in.patternIr[i + e] = r;
        g.rows[e] = static_cast<std::size_t>(r) * in.rows.rowStride;
        g.a[e] = in.rows.a + g.rows[e];
        g.va[e] = Mode == kVarianceSA ? in.rows.va + g.rows[e] : nullptr;
        g.columns[e] = static_cast<std::size_t>(col) * k;
        g.s[e] = in.S + g.columns[e];
        g.vs[e] = in.varS + g.columns[e];
    }
    L sum;
    sum.Zero();
    // In mode 2 on four lanes the group's terms go to a part of the sums,
    // merged into cost (TLaneSums::StartPart): the chunk's own were kept in
    // memory through the steps there (not in mode 1, whose steps keep them in
    // registers, nor on two lanes, where the part's merges cost more).
    constexpr bool inPart = Mode == kVarianceS && L::kWidth >= 4;
    Sum part;
    Sum &into = inPart ? part : cost;
    if (inPart)
        part.StartPart(cost);
    if (shared)
        GroupSteps<Mode, true, Scaled>(in, g, into, sum, scale);
    else
        GroupSteps<Mode, false, Scaled>(in, g, into, sum, scale);
    if (inPart)
        cost.Merge(part);
    L x;
    x.Load(in.X + i);
    x -= sum;
    x.Store(in.Err + i);
}

// The chain itself over slots first .. end-1 from cost, with (WithErr) or
// without the residual and the row indices; col is walked along.
template <int Mode, bool WithErr, class Index>
inline double ChainEntries(const TVarianceInputs<Index> &in, Index first, Index end, Index &col, double cost)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents), step = in.rows.step;
    for (Index i = first; i < end; ++i) {
        walk_columns(in.jc, i, col);
        if (WithErr && in.patternIr != nullptr)
            in.patternIr[i] = in.ir[i];
        const std::size_t row = static_cast<std::size_t>(in.ir[i]) * in.rows.rowStride;
        const double *a = in.rows.a + row;
        const double *va = Mode == kVarianceSA ? in.rows.va + row : nullptr;
        const double *s = in.S + k * static_cast<std::size_t>(col);
        const double *vs = in.varS + k * static_cast<std::size_t>(col);
        double sum = 0.0;
        for (std::size_t q = 0; q < k; ++q) {
            const double aq = a[q * step];
            sum = sum + aq * s[q];
            cost = cost + VarianceTerm<Mode>(aq, s[q], Mode == kVarianceSA ? va[q * step] : 0.0, vs[q]);
        }
        if (WithErr)
            in.Err[i] = in.X[i] - sum;
    }
    return cost;
}

// The terms of a chunk's slots first .. chunkEnd-1 into the binade sum, and
// their residual: L::kWidth entries at a time, prefetching the rows of the entries
// kPrefetchAhead on (below end), the last ones one at a time. With Scaled,
// varS is read multiplied by inverse (see GroupStep).
template <int Mode, bool Scaled, class L, class Index, class Sum>
OBS_ON_PATH inline void ChunkGroups(const TVarianceInputs<Index> &in, Index first, Index chunkEnd, Index end,
                                    Index &col, Sum &sum, const double &inverse)
{
    const int W = L::kWidth;
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    L scale;
    TPortableLanes scaleOne;
    scale.Splat(&inverse);
    scaleOne.Splat(&inverse);
    // The lanes' sums in local copies (see TBinadeSum::Wide), written back.
    auto wide = sum.Wide();
    auto narrow = sum.Narrow();
    Index i = first;
    for (; chunkEnd - i >= static_cast<Index>(W); i += W) {
        if (end - i > static_cast<Index>(kPrefetchAhead + W - 1))
            for (int e = 0; e < W; ++e) {
                const Index r = in.ir[i + kPrefetchAhead + e];
                const std::size_t row = static_cast<std::size_t>(r) * in.rows.rowStride;
                Prefetch<(W < 4)>(in.rows.a + row, in.rows.together ? 2 * k : k);
                if (Mode == kVarianceSA && !in.rows.together)
                    Prefetch<(W < 4)>(in.rows.va + row, k);
            }
        GroupEntries<Mode, Scaled>(in, i, col, wide, scale);
    }
    if constexpr (W > 1)
        for (; i < chunkEnd; ++i)
            GroupEntries<Mode, Scaled>(in, i, col, narrow, scaleOne);
    sum.Wide() = wide;
    sum.Narrow() = narrow;
}

// Err at slots first .. end-1 and their running cost from +0.0, chunk by
// chunk, on the lanes L; Signs as in binade::TLaneSums. Rows read in place
// with components apart (step > 1) go through the chain alone.
template <int Mode, class L, bool Signs, class Index>
OBS_ON_PATH inline double CostChunks(const TVarianceInputs<Index> &in, Index first, Index end, Index firstColumn)
{
    Index col = firstColumn;
    if (in.rows.step != 1)
        return ChainEntries<Mode, true>(in, first, end, col, 0.0);
    double cost = 0.0;
    binade::TBinadeSum<L, Signs> sum(in.toNearest);
    for (Index chunkFirst = first; chunkFirst < end;) {
        const Index chunkEnd = end - chunkFirst > static_cast<Index>(kChunkSlots)
                                   ? static_cast<Index>(chunkFirst + kChunkSlots)
                                   : end;
        if (!sum.Start(cost)) {
            cost = ChainEntries<Mode, true>(in, chunkFirst, chunkEnd, col, cost);
            chunkFirst = chunkEnd;
            continue;
        }
        Index chunkColumn = col; // walked again if the chunk is redone
        if constexpr (Mode == kVarianceS) {
            if (sum.Scales()) {
                binade::Count(&binade::TChunkCounts::scaled);
                ChunkGroups<Mode, true, L>(in, chunkFirst, chunkEnd, end, col, sum, sum.Inverse());
            } else {
                ChunkGroups<Mode, false, L>(in, chunkFirst, chunkEnd, end, col, sum, 1.0);
            }
        } else {
            ChunkGroups<Mode, false, L>(in, chunkFirst, chunkEnd, end, col, sum, 1.0);
        }
        if (!sum.Finish(cost))
            cost = ChainEntries<Mode, false>(in, chunkFirst, chunkEnd, chunkColumn, cost);
        chunkFirst = chunkEnd;
    }
    return cost;
}

// The slots' terms are all non-negative (or NaN) when no variance they read
// has its sign bit set: in mode 2 (a*a)*vs, in mode 1 every product of the
// term too (s*(va*s) takes va's sign twice over s's). The variances are
// looked at when that costs little beside the slots' own work (those of varS
// in the slots' columns, and all of varA's rows in mode 1); then the chunks
// test no term's sign.
template <int Mode>
struct TCostEntries {
    template <class L, class Index>
    OBS_ON_PATH static double Run(const TVarianceInputs<Index> &in, const Index &first, const Index &end,
                                  const Index &firstColumn)
    {
        if (first >= end)
            return 0.0;
        const std::size_t k = static_cast<std::size_t>(in.numComponents);
        Index lastColumn = firstColumn; // the column of slot end-1
        while (in.jc[lastColumn + 1] < end)
            ++lastColumn;
        const std::size_t columns = static_cast<std::size_t>(lastColumn - firstColumn) + 1;
        const std::size_t rows = Mode == kVarianceSA ? static_cast<std::size_t>(in.numRows) : 0;
        const double *varS = in.varS + static_cast<std::size_t>(firstColumn) * k;
        const bool clear = in.rows.step == 1 && static_cast<std::size_t>(end - first) >= 4 * (columns + rows) &&
                           SignsClear(varS, k * columns, 1, 0) &&
                           SignsClear(in.rows.va, k, rows, in.rows.rowStride);
        if (clear)
            return CostChunks<Mode, L, false>(in, first, end, firstColumn);
        return CostChunks<Mode, L, true>(in, first, end, firstColumn);
    }
};

} // namespace variance

// The variance entries of a path in a mode (1 or 2); returns the running cost.
template <class Index>
double VarianceEntries(TPath path, int mode, const TVarianceInputs<Index> &in, Index first, Index end,
                       Index firstColumn)
{
    if (mode == kVarianceSA)
        return RunOnPath<variance::TCostEntries<kVarianceSA>>(path, in, first, end, firstColumn);
    return RunOnPath<variance::TCostEntries<kVarianceS>>(path, in, first, end, firstColumn);
}

} // namespace obs_kernels

#endif
