// The residual sums of the residual modules, computed fast and exactly: runs
// of stored entries of one column share that column of S, several entries are
// summed side by side (scalar chains or vector lanes, one entry per chain),
// and a block's entries are visited in tiles of row windows and component
// ranges so that the rows of A they read stay in the first-level cache.
//
// Every entry's value is still the plain one: its sum starts from +0.0, takes
// the products A(r,k)*S(k,col) in ascending k, each product rounded and then
// added (no fused multiply-add), and Err = X - sum. Interleaving entries and
// reordering whole entries change no bit of any of them. Between two
// component ranges an entry's partial sum waits in its own Err slot, so its
// additions keep their ascending order.
#ifndef OBS_RESIDUAL_RUNS_H
#define OBS_RESIDUAL_RUNS_H

#include "host_boundary.h"
#include "mex.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OBS_X86_KERNELS 1
#endif

namespace obs_runs {

// What every run of a call reads: the value arrays and the strides.
struct TRunInputs {
    const double *A;
    const double *S;
    const double *X;
    double *Err;
    const mwIndex *ir;
    mwIndex numComponents;
    mwIndex numRows;
};

// Components k0 .. k1-1 of the sums of entries p .. q-1, all in column col.
// With k0 = 0 the sums start from +0.0, otherwise from the partial sums held
// in Err; with k1 = numComponents the finished residual X - sum is stored,
// otherwise the partial sum.
typedef void (*TRunFunction)(const TRunInputs &in, mwIndex col, mwIndex p, mwIndex q, mwIndex k0,
                             mwIndex k1);

// One entry at a time: the plain evaluation, and the tail of the other paths.
inline void ResidualEntry(const TRunInputs &in, const double *s, mwIndex i, mwIndex k0, mwIndex k1,
                          bool first, bool last)
{
    const double *a = in.A + in.ir[i];
    double sum = first ? 0.0 : in.Err[i];
    for (mwIndex k = k0; k < k1; ++k)
        sum = sum + a[k * in.numRows] * s[k];
    in.Err[i] = last ? in.X[i] - sum : sum;
}

// Portable path: four entries as four independent scalar chains.
inline void ResidualRunPortable(const TRunInputs &in, mwIndex col, mwIndex p, mwIndex q, mwIndex k0,
                                mwIndex k1)
{
    const double *s = in.S + in.numComponents * col;
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    mwIndex i = p;
    for (; q - i >= 4; i += 4) {
        const double *a0 = in.A + in.ir[i];
        const double *a1 = in.A + in.ir[i + 1];
        const double *a2 = in.A + in.ir[i + 2];
        const double *a3 = in.A + in.ir[i + 3];
        double s0 = first ? 0.0 : in.Err[i];
        double s1 = first ? 0.0 : in.Err[i + 1];
        double s2 = first ? 0.0 : in.Err[i + 2];
        double s3 = first ? 0.0 : in.Err[i + 3];
        for (mwIndex k = k0; k < k1; ++k) {
            const double sk = s[k];
            const mwIndex o = k * m;
            s0 = s0 + a0[o] * sk;
            s1 = s1 + a1[o] * sk;
            s2 = s2 + a2[o] * sk;
            s3 = s3 + a3[o] * sk;
        }
        if (last) {
            in.Err[i] = in.X[i] - s0;
            in.Err[i + 1] = in.X[i + 1] - s1;
            in.Err[i + 2] = in.X[i + 2] - s2;
            in.Err[i + 3] = in.X[i + 3] - s3;
        } else {
            in.Err[i] = s0;
            in.Err[i + 1] = s1;
            in.Err[i + 2] = s2;
            in.Err[i + 3] = s3;
        }
    }
    for (; i < q; ++i)
        ResidualEntry(in, s, i, k0, k1, first, last);
}

#if defined(OBS_X86_KERNELS)

// The vector paths take eight entries at a time. A run's last group of fewer
// than eight fills its spare lanes with copies of the run's last row (their
// sums are computed and dropped), so short runs cost no scalar tail.
struct TGroup {
    mwIndex rows[8];
    double start[8];
    double out[8];
};

inline void LoadTail(const TRunInputs &in, mwIndex i, mwIndex q, bool first, TGroup &g)
{
    const mwIndex count = q - i;
    for (int j = 0; j < 8; ++j) {
        const mwIndex e = static_cast<mwIndex>(j) < count ? i + static_cast<mwIndex>(j) : q - 1;
        g.rows[j] = in.ir[e];
        g.start[j] = first ? 0.0 : in.Err[e];
    }
}

inline void StoreTail(const TRunInputs &in, mwIndex i, mwIndex q, bool last, const TGroup &g)
{
    for (mwIndex e = i; e < q; ++e)
        in.Err[e] = last ? in.X[e] - g.out[e - i] : g.out[e - i];
}

// SSE2: four vectors of two lanes.
__attribute__((target("sse2"), always_inline)) inline void Sse2Group(const double *A, const double *s,
                                                      mwIndex m, mwIndex k0, mwIndex k1,
                                                      const mwIndex *r, const double *start,
                                                      double *out)
{
    __m128d acc0 = _mm_loadu_pd(start), acc1 = _mm_loadu_pd(start + 2);
    __m128d acc2 = _mm_loadu_pd(start + 4), acc3 = _mm_loadu_pd(start + 6);
    const mwIndex r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const mwIndex r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
    const double *ak = A + k0 * m;
    for (mwIndex k = k0; k < k1; ++k, ak += m) {
        const __m128d sk = _mm_set1_pd(s[k]);
        const __m128d v0 = _mm_loadh_pd(_mm_load_sd(ak + r0), ak + r1);
        const __m128d v1 = _mm_loadh_pd(_mm_load_sd(ak + r2), ak + r3);
        const __m128d v2 = _mm_loadh_pd(_mm_load_sd(ak + r4), ak + r5);
        const __m128d v3 = _mm_loadh_pd(_mm_load_sd(ak + r6), ak + r7);
        acc0 = _mm_add_pd(acc0, _mm_mul_pd(v0, sk));
        acc1 = _mm_add_pd(acc1, _mm_mul_pd(v1, sk));
        acc2 = _mm_add_pd(acc2, _mm_mul_pd(v2, sk));
        acc3 = _mm_add_pd(acc3, _mm_mul_pd(v3, sk));
    }
    _mm_storeu_pd(out, acc0);
    _mm_storeu_pd(out + 2, acc1);
    _mm_storeu_pd(out + 4, acc2);
    _mm_storeu_pd(out + 6, acc3);
}

// AVX2: two vectors of four lanes.
__attribute__((target("avx2"), always_inline)) inline void Avx2Group(const double *A, const double *s,
                                                      mwIndex m, mwIndex k0, mwIndex k1,
                                                      const mwIndex *r, const double *start,
                                                      double *out)
{
    __m256d acc0 = _mm256_loadu_pd(start), acc1 = _mm256_loadu_pd(start + 4);
    const mwIndex r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const mwIndex r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
    const double *ak = A + k0 * m;
    for (mwIndex k = k0; k < k1; ++k, ak += m) {
        const __m256d sk = _mm256_broadcast_sd(s + k);
        const __m128d l0 = _mm_loadh_pd(_mm_load_sd(ak + r0), ak + r1);
        const __m128d h0 = _mm_loadh_pd(_mm_load_sd(ak + r2), ak + r3);
        const __m128d l1 = _mm_loadh_pd(_mm_load_sd(ak + r4), ak + r5);
        const __m128d h1 = _mm_loadh_pd(_mm_load_sd(ak + r6), ak + r7);
        const __m256d v0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(l0), h0, 1);
        const __m256d v1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(l1), h1, 1);
        acc0 = _mm256_add_pd(acc0, _mm256_mul_pd(v0, sk));
        acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(v1, sk));
    }
    _mm256_storeu_pd(out, acc0);
    _mm256_storeu_pd(out + 4, acc1);
}

// A run over groups of eight entries, on the SSE2 or the AVX2 group kernel.
__attribute__((target("sse2"))) inline void ResidualRunSse2(const TRunInputs &in, mwIndex col,
                                                            mwIndex p, mwIndex q, mwIndex k0,
                                                            mwIndex k1)
{
    const double *s = in.S + in.numComponents * col;
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    static const double zeros[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    TGroup g;
    mwIndex i = p;
    for (; q - i >= 8; i += 8) {
        Sse2Group(in.A, s, in.numRows, k0, k1, in.ir + i, first ? zeros : in.Err + i, g.out);
        for (int j = 0; j < 8; ++j)
            in.Err[i + j] = last ? in.X[i + j] - g.out[j] : g.out[j];
    }
    if (i < q) {
        LoadTail(in, i, q, first, g);
        Sse2Group(in.A, s, in.numRows, k0, k1, g.rows, g.start, g.out);
        StoreTail(in, i, q, last, g);
    }
}

__attribute__((target("avx2"))) inline void ResidualRunAvx2(const TRunInputs &in, mwIndex col,
                                                            mwIndex p, mwIndex q, mwIndex k0,
                                                            mwIndex k1)
{
    const double *s = in.S + in.numComponents * col;
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    static const double zeros[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    TGroup g;
    mwIndex i = p;
    for (; q - i >= 8; i += 8) {
        Avx2Group(in.A, s, in.numRows, k0, k1, in.ir + i, first ? zeros : in.Err + i, g.out);
        for (int j = 0; j < 8; ++j)
            in.Err[i + j] = last ? in.X[i + j] - g.out[j] : g.out[j];
    }
    if (i < q) {
        LoadTail(in, i, q, first, g);
        Avx2Group(in.A, s, in.numRows, k0, k1, g.rows, g.start, g.out);
        StoreTail(in, i, q, last, g);
    }
}

#endif

// The fastest path this processor runs; every path gives the same bits.
inline TRunFunction SelectResidualRun()
{
#if defined(OBS_X86_KERNELS)
    if (__builtin_cpu_supports("avx2"))
        return ResidualRunAvx2;
    if (__builtin_cpu_supports("sse2"))
        return ResidualRunSse2;
#endif
    return ResidualRunPortable;
}

// The tile shape of a chunk of columns: rows per window and components per
// range, chosen so that a window's rows of A over one range (rows x
// components doubles) fit in about kTileBytes, a part of the first-level data
// cache, while the next column of the chunk reads them again. A chunk whose
// columns hold too few entries per window (fewer than kMinWindowEntries on
// average) gains nothing from the reuse and is swept in one window and one
// range, as are matrices whose rows fit in one window and sums of fewer than
// kMinTiledComponents components (their entries are bound by memory traffic,
// not by the reads of A).
struct TTileShape {
    mwIndex windowRows;
    mwIndex rangeComponents;
};
const mwIndex kTileBytes = 24 * 1024;
const mwIndex kMaxRangeComponents = 32;
const mwIndex kMinWindowEntries = 8;
const mwIndex kMinTiledComponents = 4;
const int kChunkColumns = 256;

inline TTileShape ChooseTiles(mwIndex numRows, mwIndex numComponents, mwIndex chunkEntries,
                              mwIndex chunkColumns)
{
    TTileShape shape;
    shape.rangeComponents =
        numComponents < kMaxRangeComponents ? numComponents : kMaxRangeComponents;
    if (shape.rangeComponents < 1)
        shape.rangeComponents = 1;
    mwIndex rows = kTileBytes / (8 * shape.rangeComponents);
    rows = rows < 8 ? 8 : rows - rows % 8;
    shape.windowRows = rows;
    // Entries per window and column: chunkEntries * rows / (chunkColumns * numRows).
    const double perWindow = static_cast<double>(chunkEntries) * static_cast<double>(rows) /
                             (static_cast<double>(chunkColumns) * static_cast<double>(numRows));
    if (numComponents < kMinTiledComponents || numRows <= rows ||
        perWindow < static_cast<double>(kMinWindowEntries)) {
        shape.windowRows = numRows;
        shape.rangeComponents = numComponents;
    }
    return shape;
}

// Err at slots first .. end-1, whose first slot lies in column firstColumn or
// after it (the column walk finds it). Columns are taken in chunks of up to
// kChunkColumns; a chunk is swept window by window (in each column, the slots
// from its cursor on whose rows lie below the window's end, in storage order;
// the last window takes every slot left, so rows in any order are all covered
// once), and within a window range by range in ascending k.
inline void ResidualTiles(TRunFunction run, const TRunInputs &in, const mwIndex *jc, mwIndex first,
                          mwIndex end, mwIndex firstColumn)
{
    const mwIndex numComponents = in.numComponents;
    const mwIndex *ir = in.ir;
    mwIndex columns[kChunkColumns];
    mwIndex cursor[kChunkColumns];
    mwIndex columnEnd[kChunkColumns];
    mwIndex windowEnd[kChunkColumns];
    mwIndex col = firstColumn;
    mwIndex i = first;
    while (i < end) {
        int count = 0;
        const mwIndex chunkStart = i;
        while (count < kChunkColumns && i < end) {
            walk_columns(jc, i, col);
            const mwIndex stop = jc[col + 1] < end ? jc[col + 1] : end;
            columns[count] = col;
            cursor[count] = i;
            columnEnd[count] = stop;
            ++count;
            i = stop;
        }
        const TTileShape shape =
            ChooseTiles(in.numRows, numComponents, i - chunkStart, static_cast<mwIndex>(count));
        for (mwIndex rowStart = 0;; rowStart += shape.windowRows) {
            const bool lastWindow = in.numRows - rowStart <= shape.windowRows;
            const mwIndex rowEnd = rowStart + shape.windowRows;
            for (int c = 0; c < count; ++c) {
                mwIndex e = cursor[c];
                if (lastWindow)
                    e = columnEnd[c];
                else
                    while (e < columnEnd[c] && ir[e] < rowEnd)
                        ++e;
                windowEnd[c] = e;
            }
            for (mwIndex k0 = 0;;) {
                const mwIndex k1 = numComponents - k0 <= shape.rangeComponents
                                       ? numComponents
                                       : k0 + shape.rangeComponents;
                for (int c = 0; c < count; ++c)
                    if (cursor[c] < windowEnd[c])
                        run(in, columns[c], cursor[c], windowEnd[c], k0, k1);
                if (k1 >= numComponents)
                    break;
                k0 = k1;
            }
            for (int c = 0; c < count; ++c)
                cursor[c] = windowEnd[c];
            if (lastWindow)
                break;
        }
    }
}

} // namespace obs_runs

#endif
