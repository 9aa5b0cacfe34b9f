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
// the cost is not formed by it. Take a chunk of entries whose starting cost
// c0 lies in the binade [2^E, 2^(E+1)), c0 > 2^E. While the running value c
// stays in that binade it is a multiple of u = 2^(E-52), and c + t is c plus
// t rounded to the nearest multiple of u, unless t is halfway between two of
// them (the tie would go to the even value, which depends on c). So each
// term scaled by 1/u and rounded to an integer n can be summed in any order
// (exactly, below 2^53), and c0 + u * sum is the chain's result when
//   - no n is negative: c then never decreases, so it stays in the binade
//     when the end result does, and never returns to 2^E itself (below which
//     the grid is finer); a negative term with n = 0 leaves c unchanged;
//   - no scaled term lies exactly halfway between two integers;
//   - c0 + u * sum < 2^(E+1).
// A NaN or infinite term makes the sum NaN or infinite, which fails the last
// test. A chunk that fails, and one whose c0 is zero, 2^E itself, tiny, huge
// or not finite, is formed by the chain itself. A single failure (a cost
// growing into the next binade) costs one chunk formed twice; after a second
// failure in a row the next chunk goes to the chain directly, after each
// further one twice as many (up to 15), so that data full of ties cost little
// more than the chain.
//
// The entries read A (and varA) from row-major copies (CopyRowsOfA), so that
// an entry's components are one contiguous run. The vector paths take L::kWidth
// components of L::kWidth entries at a time; the products of the residual
// are transposed so that each entry's sum takes them in ascending k. Each
// entry's row index is copied into the result's where the entry reads it.
// Every path gives the same bits.
//
// Pure computation: no host call, no allocation.
#ifndef OBS_VARIANCE_TERMS_H
#define OBS_VARIANCE_TERMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "column_walk.h"
#include "lanes.h"

namespace obs_kernels {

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
    // A and, in mode 1, varA row-major, row r of each at r * rowStride
    // (rowStride >= numComponents), as CopyRowsOfA makes them. In mode 1 the
    // module interleaves them (rowsVarA = rowsA + numComponents, rowStride
    // twice that), so that an entry's two rows are one contiguous run.
    const double *rowsA;
    const double *rowsVarA;
    std::size_t rowStride;
    // When not null, the result's row indices, copied from ir entry by entry.
    Index *patternIr;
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

namespace variance {

// Slots per chunk of the binade sum.
const int kChunkSlots = 256;
// Entries ahead whose rows are prefetched.
const int kPrefetchAhead = 8;
// 1.5 * 2^52: (x + kRound) - kRound is x rounded to the nearest integer
// (ties to even) for -2^51 <= x < 2^51; beyond, it is still an integer, and
// |x - it| < 0.5 is still the test that it is the nearest one.
const double kRound = 6755399441055744.0;

// The grid of a chunk that starts at cost c0 in (2^E, 2^(E+1)): u = 2^(E-52),
// 1/u and 2^(E+1); false where c0 is not a positive normal number of a
// moderate binade (E from -895 to 967), so that u, 1/u and every scaled term
// stay clear of overflow and of the subnormal range, or where c0 is 2^E.
struct TGrid {
    double unit, inverse, limit;
};

inline bool GridOf(double c0, TGrid &grid)
{
    const std::uint64_t b = Bits(c0);
    const std::uint64_t e = b >> 52; // the sign bit makes a negative c0 fail
    if (e < 128 || e > 1990 || (b & 0xFFFFFFFFFFFFFull) == 0)
        return false;
    grid.unit = FromBits((e - 52) << 52);
    grid.inverse = FromBits((2098 - e) << 52);
    grid.limit = FromBits((e + 1) << 52);
    return true;
}

// Asks for the lines of n doubles at p. Always inlined: a call that is not
// is taken for one without effect (it writes nothing) and dropped.
__attribute__((always_inline)) inline void Prefetch(const double *p, std::size_t n)
{
    if (n == 0)
        return;
    const char *first = reinterpret_cast<const char *>(p);
    const char *last = reinterpret_cast<const char *>(p + n) - 1;
    for (const char *line = first; line < last; line += 64)
        __builtin_prefetch(line);
    __builtin_prefetch(last);
}

// The binade sum of one chunk, lane by lane: the scaled terms x rounded to
// integers n, the largest |x - n| (below 0.5 when no x is halfway between two
// integers), and, with Signs, the OR of the integers' bits (whose sign bit
// tells that one was negative). Without Signs every term is known to be
// non-negative or NaN (which the sum catches). Two sums and two maxima, taken
// in turn by the entries of a group, so that no chain of dependent additions
// bounds the step. (No multiplication beyond 1/u: the cost modes' terms keep
// the multipliers busy.)
template <class L, bool Signs>
struct TGridSum {
    L count[2], distance[2], signs;
    L inverse, round; // 1/u and kRound in every lane

    OBS_ON_PATH void Start(double inverseUnit)
    {
        for (int j = 0; j < 2; ++j) {
            count[j].Zero();
            distance[j].Zero();
        }
        signs.Zero();
        inverse.Splat(&inverseUnit);
        round.Splat(&kRound);
    }

    OBS_ON_PATH void Add(const L &t, int j)
    {
        L x = t;
        x *= inverse;
        L n = x;
        RoundInto(n, round);
        count[j] += n;
        if (Signs)
            OrInto(signs, n);
        x -= n;
        AbsInto(x);
        MaxInto(distance[j], x);
    }
};

// Whether the chunk's terms pass the tests; then its end cost. The integer
// sums are exact while below 2^53, which an accepted total is (every n is
// non-negative, so no partial sum exceeds the total, and a rounded partial sum
// only makes the total larger still).
template <class L, bool Signs>
OBS_ON_PATH inline bool GridFinish(const TGridSum<L, Signs> &v, const TGridSum<TPortableLanes, Signs> &s, double c0,
                       const TGrid &grid, double &c1)
{
    double total = s.count[0].v + s.count[1].v;
    double widest = s.distance[0].v > s.distance[1].v ? s.distance[0].v : s.distance[1].v;
    std::uint64_t sign = Bits(s.signs.v);
    for (int e = 0; e < L::kWidth; ++e)
        for (int j = 0; j < 2; ++j) {
            total = total + v.count[j].Lane(e);
            widest = widest > v.distance[j].Lane(e) ? widest : v.distance[j].Lane(e);
        }
    for (int e = 0; e < L::kWidth; ++e)
        sign |= Bits(v.signs.Lane(e));
    c1 = c0 + grid.unit * total;
    return widest < 0.5 && (sign >> 63) == 0 && c1 < grid.limit;
}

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
// and varS, and the same as offsets (for gathers) into the row-major copies
// and into S. With Shared, every entry lies in the first one's column.
template <int W>
struct TGroup {
    const double *a[W], *va[W], *s[W], *vs[W];
    std::size_t rows[W], columns[W];
};

// Components q .. q+L::kWidth-1 of a group of L::kWidth entries: their terms
// into the binade sum, then their products, transposed, into the entries'
// sums in ascending k.
template <int Mode, bool Shared, class L, class G>
OBS_ON_PATH inline void GroupStep(const TGroup<L::kWidth> &g, std::size_t q, G &grid, L &sum)
{
    L sv, vsv, p[L::kWidth];
    for (int e = 0; e < L::kWidth; ++e) {
        if (e == 0 || !Shared) {
            sv.Load(g.s[e] + q);
            vsv.Load(g.vs[e] + q);
        }
        L va, t;
        p[e].Load(g.a[e] + q);
        if (Mode == kVarianceSA)
            va.Load(g.va[e] + q);
        Term<Mode>(t, p[e], sv, vsv, va);
        grid.Add(t, e & 1);
        p[e] *= sv;
    }
    Transpose(p);
    for (int e = 0; e < L::kWidth; ++e)
        sum += p[e];
}

// Component q of the group's entries, one entry per lane (the last
// components, fewer than L::kWidth).
template <int Mode, bool Shared, class L, class Index, class G>
OBS_ON_PATH inline void GroupTail(const TVarianceInputs<Index> &in, const TGroup<L::kWidth> &g, std::size_t q, G &grid,
                      L &sum)
{
    L av, va, sv, vsv, t;
    av.Gather(in.rowsA + q, g.rows);
    if (Mode == kVarianceSA)
        va.Gather(in.rowsVarA + q, g.rows);
    if (Shared) {
        sv.Splat(g.s[0] + q);
        vsv.Splat(g.vs[0] + q);
    } else {
        sv.Gather(in.S + q, g.columns);
        vsv.Gather(in.varS + q, g.columns);
    }
    Term<Mode>(t, av, sv, vsv, va);
    grid.Add(t, static_cast<int>(q & 1));
    av *= sv;
    sum += av;
}

template <int Mode, bool Shared, class L, class Index, class G>
OBS_ON_PATH inline void GroupSteps(const TVarianceInputs<Index> &in, const TGroup<L::kWidth> &g, G &grid, L &sum)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    std::size_t q = 0;
    for (; q + L::kWidth <= k; q += L::kWidth)
        GroupStep<Mode, Shared>(g, q, grid, sum);
    for (; q < k; ++q)
        GroupTail<Mode, Shared>(in, g, q, grid, sum);
}

// The residual of entries i .. i+L::kWidth-1, their row indices, and their
// terms into the binade sum; col is walked to the last entry's column.
template <int Mode, class L, class Index, class G>
OBS_ON_PATH inline void GroupEntries(const TVarianceInputs<Index> &in, Index i, Index &col, G &grid)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    TGroup<L::kWidth> g;
    walk_columns(in.jc, i, col);
    const bool shared = in.jc[col + 1] - i >= static_cast<Index>(L::kWidth);
    for (int e = 0; e < L::kWidth; ++e) {
        if (e > 0)
            walk_columns(in.jc, static_cast<Index>(i + e), col);
        const Index r = in.ir[i + e];
        if (in.patternIr != nullptr)
            in.patternIr[i + e] = r;
        g.rows[e] = static_cast<std::size_t>(r) * in.rowStride;
        g.a[e] = in.rowsA + g.rows[e];
        g.va[e] = Mode == kVarianceSA ? in.rowsVarA + g.rows[e] : nullptr;
        g.columns[e] = static_cast<std::size_t>(col) * k;
        g.s[e] = in.S + g.columns[e];
        g.vs[e] = in.varS + g.columns[e];
    }
    L sum;
    sum.Zero();
    if (shared)
        GroupSteps<Mode, true, L>(in, g, grid, sum);
    else
        GroupSteps<Mode, false, L>(in, g, grid, sum);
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
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    for (Index i = first; i < end; ++i) {
        walk_columns(in.jc, i, col);
        if (WithErr && in.patternIr != nullptr)
            in.patternIr[i] = in.ir[i];
        const std::size_t row = static_cast<std::size_t>(in.ir[i]) * in.rowStride;
        const double *a = in.rowsA + row;
        const double *va = Mode == kVarianceSA ? in.rowsVarA + row : nullptr;
        const double *s = in.S + k * static_cast<std::size_t>(col);
        const double *vs = in.varS + k * static_cast<std::size_t>(col);
        double sum = 0.0;
        for (std::size_t q = 0; q < k; ++q) {
            sum = sum + a[q] * s[q];
            cost = cost + VarianceTerm<Mode>(a[q], s[q], Mode == kVarianceSA ? va[q] : 0.0, vs[q]);
        }
        if (WithErr)
            in.Err[i] = in.X[i] - sum;
    }
    return cost;
}

// Err at slots first .. end-1 and their running cost from +0.0, chunk by
// chunk, on the lanes L; Signs as in TGridSum.
template <int Mode, class L, bool Signs, class Index>
OBS_ON_PATH inline double CostChunks(const TVarianceInputs<Index> &in, Index first, Index end, Index firstColumn)
{
    const int W = L::kWidth;
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    // Whether an entry's rows of A and varA are one run (the module's layout).
    const bool together = Mode == kVarianceSA && in.rowsVarA == in.rowsA + k;
    double cost = 0.0;
    Index col = firstColumn;
    int failures = 0, skip = 0;
    for (Index c0 = first; c0 < end;) {
        const Index c1 = end - c0 > static_cast<Index>(kChunkSlots) ? static_cast<Index>(c0 + kChunkSlots) : end;
        TGrid grid;
        if (skip > 0 || !GridOf(cost, grid)) {
            skip = skip > 0 ? skip - 1 : 0;
            cost = ChainEntries<Mode, true>(in, c0, c1, col, cost);
            c0 = c1;
            continue;
        }
        Index chunkColumn = col; // walked again if the chunk is redone
        TGridSum<L, Signs> vec;
        TGridSum<TPortableLanes, Signs> one;
        vec.Start(grid.inverse);
        one.Start(grid.inverse);
        Index i = c0;
        for (; c1 - i >= static_cast<Index>(W); i += W) {
            if (end - i > static_cast<Index>(kPrefetchAhead + W - 1))
                for (int e = 0; e < W; ++e) {
                    const Index r = in.ir[i + kPrefetchAhead + e];
                    const std::size_t row = static_cast<std::size_t>(r) * in.rowStride;
                    Prefetch(in.rowsA + row, together ? 2 * k : k);
                    if (Mode == kVarianceSA && !together)
                        Prefetch(in.rowsVarA + row, k);
                }
            GroupEntries<Mode, L>(in, i, col, vec);
        }
        for (; i < c1; ++i)
            GroupEntries<Mode, TPortableLanes>(in, i, col, one);
        double next;
        if (GridFinish(vec, one, cost, grid, next)) {
            cost = next;
            failures = 0;
        } else {
            failures = failures < 5 ? failures + 1 : 5;
            skip = (1 << failures) / 2 - 1;
            cost = ChainEntries<Mode, false>(in, c0, c1, chunkColumn, cost);
        }
        c0 = c1;
    }
    return cost;
}

// The slots' terms are all non-negative (or NaN) when no variance they read
// has its sign bit set: in mode 2 (a*a)*vs, in mode 1 every product of the
// term too (s*(va*s) takes va's sign twice over s's). The variances are
// looked at when that costs little beside the slots' own work (those of varS
// in the slots' columns, and all of varA's copy in mode 1); then the chunks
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
        const bool clear = static_cast<std::size_t>(end - first) >= 4 * (columns + rows) &&
                           SignsClear(varS, k * columns, 1, 0) &&
                           SignsClear(in.rowsVarA, k, rows, in.rowStride);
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
