// The residual sums of the residual modules, computed fast and exactly: the
// entries of one column share that column of S and are summed eight at a time
// (scalar chains or vector lanes, one entry per chain); a column's last few
// entries join those of the next columns in groups of four with S read per
// lane, so short columns leave no lane idle; and a block's entries are
// visited in tiles of row windows and component ranges so that the rows of A
// they read stay in the first-level cache.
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

// Up to four entries from different runs (columns), summed together: a run's
// last entries that do not fill a group of eight wait here for the next runs'.
struct TPending {
    mwIndex entry[4];
    const double *s[4];
    int count;
};

// Every kernel computes components k0 .. k1-1 of its entries' sums. With
// k0 = 0 a sum starts from +0.0, otherwise from the partial sum held in Err;
// with k1 = numComponents the finished residual X - sum is stored, otherwise
// the partial sum.
//
// run8: the entries p .. of column col in groups of eight sharing the column
// of S; returns the first entry left over (fewer than eight remain).
// mixed4: the pending entries, each with its own column of S.
struct TKernels {
    mwIndex (*run8)(const TRunInputs &in, mwIndex col, mwIndex p, mwIndex q, mwIndex k0,
                    mwIndex k1);
    void (*mixed4)(const TRunInputs &in, const TPending &pending, mwIndex k0, mwIndex k1);
};

inline void StoreSum(const TRunInputs &in, mwIndex i, double sum, bool last)
{
    in.Err[i] = last ? in.X[i] - sum : sum;
}

// Portable path: eight (run) or four (pending) independent scalar chains.
inline mwIndex Run8Portable(const TRunInputs &in, mwIndex col, mwIndex p, mwIndex q, mwIndex k0,
                            mwIndex k1)
{
    const double *s = in.S + in.numComponents * col;
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    mwIndex i = p;
    for (; q - i >= 8; i += 8) {
        const mwIndex *r = in.ir + i;
        double acc[8];
        for (int j = 0; j < 8; ++j)
            acc[j] = first ? 0.0 : in.Err[i + j];
        const double *ak = in.A + k0 * m;
        for (mwIndex k = k0; k < k1; ++k, ak += m) {
            const double sk = s[k];
            for (int j = 0; j < 8; ++j)
                acc[j] = acc[j] + ak[r[j]] * sk;
        }
        for (int j = 0; j < 8; ++j)
            StoreSum(in, i + j, acc[j], last);
    }
    return i;
}

inline void Mixed4Portable(const TRunInputs &in, const TPending &pending, mwIndex k0, mwIndex k1)
{
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    for (int j = 0; j < pending.count; ++j) {
        const mwIndex i = pending.entry[j];
        const double *a = in.A + in.ir[i];
        const double *s = pending.s[j];
        double sum = first ? 0.0 : in.Err[i];
        for (mwIndex k = k0; k < k1; ++k)
            sum = sum + a[k * m] * s[k];
        StoreSum(in, i, sum, last);
    }
}

#if defined(OBS_X86_KERNELS)

// Starting sums and rows of the pending entries; spare lanes repeat entry 0
// (their sums are computed and dropped).
inline void PendingLanes(const TRunInputs &in, const TPending &pending, bool first, mwIndex *rows,
                         const double **s, double *start)
{
    for (int j = 0; j < 4; ++j) {
        const int from = j < pending.count ? j : 0;
        const mwIndex i = pending.entry[from];
        rows[j] = in.ir[i];
        s[j] = pending.s[from];
        start[j] = first ? 0.0 : in.Err[i];
    }
}

// SSE2: eight entries of a run in four vectors of two lanes.
__attribute__((target("sse2"))) inline mwIndex Run8Sse2(const TRunInputs &in, mwIndex col,
                                                        mwIndex p, mwIndex q, mwIndex k0,
                                                        mwIndex k1)
{
    const double *s = in.S + in.numComponents * col;
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    double *err = in.Err;
    mwIndex i = p;
    for (; q - i >= 8; i += 8) {
        const mwIndex *r = in.ir + i;
        const mwIndex r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
        const mwIndex r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
        __m128d acc0, acc1, acc2, acc3;
        if (first) {
            acc0 = acc1 = acc2 = acc3 = _mm_setzero_pd();
        } else {
            acc0 = _mm_loadu_pd(err + i);
            acc1 = _mm_loadu_pd(err + i + 2);
            acc2 = _mm_loadu_pd(err + i + 4);
            acc3 = _mm_loadu_pd(err + i + 6);
        }
        const double *ak = in.A + k0 * m;
        for (mwIndex k = k0; k < k1; ++k, ak += m) {
            const __m128d sk = _mm_set1_pd(s[k]);
            acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(ak + r0), ak + r1), sk));
            acc1 = _mm_add_pd(acc1, _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(ak + r2), ak + r3), sk));
            acc2 = _mm_add_pd(acc2, _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(ak + r4), ak + r5), sk));
            acc3 = _mm_add_pd(acc3, _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(ak + r6), ak + r7), sk));
        }
        if (last) {
            acc0 = _mm_sub_pd(_mm_loadu_pd(in.X + i), acc0);
            acc1 = _mm_sub_pd(_mm_loadu_pd(in.X + i + 2), acc1);
            acc2 = _mm_sub_pd(_mm_loadu_pd(in.X + i + 4), acc2);
            acc3 = _mm_sub_pd(_mm_loadu_pd(in.X + i + 6), acc3);
        }
        _mm_storeu_pd(err + i, acc0);
        _mm_storeu_pd(err + i + 2, acc1);
        _mm_storeu_pd(err + i + 4, acc2);
        _mm_storeu_pd(err + i + 6, acc3);
    }
    return i;
}

// SSE2: the pending entries in two vectors of two lanes, S read per lane.
__attribute__((target("sse2"))) inline void Mixed4Sse2(const TRunInputs &in,
                                                       const TPending &pending, mwIndex k0,
                                                       mwIndex k1)
{
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    mwIndex rows[4];
    const double *s[4];
    double start[4];
    PendingLanes(in, pending, first, rows, s, start);
    const mwIndex r0 = rows[0], r1 = rows[1], r2 = rows[2], r3 = rows[3];
    const double *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
    __m128d acc0 = _mm_loadu_pd(start), acc1 = _mm_loadu_pd(start + 2);
    const double *ak = in.A + k0 * m;
    for (mwIndex k = k0; k < k1; ++k, ak += m) {
        const __m128d a0 = _mm_loadh_pd(_mm_load_sd(ak + r0), ak + r1);
        const __m128d a1 = _mm_loadh_pd(_mm_load_sd(ak + r2), ak + r3);
        const __m128d v0 = _mm_loadh_pd(_mm_load_sd(s0 + k), s1 + k);
        const __m128d v1 = _mm_loadh_pd(_mm_load_sd(s2 + k), s3 + k);
        acc0 = _mm_add_pd(acc0, _mm_mul_pd(a0, v0));
        acc1 = _mm_add_pd(acc1, _mm_mul_pd(a1, v1));
    }
    double out[4];
    _mm_storeu_pd(out, acc0);
    _mm_storeu_pd(out + 2, acc1);
    for (int j = 0; j < pending.count; ++j)
        StoreSum(in, pending.entry[j], out[j], last);
}

// AVX2: eight entries of a run in two vectors of four lanes.
__attribute__((target("avx2"))) inline mwIndex Run8Avx2(const TRunInputs &in, mwIndex col,
                                                        mwIndex p, mwIndex q, mwIndex k0,
                                                        mwIndex k1)
{
    const double *s = in.S + in.numComponents * col;
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    double *err = in.Err;
    mwIndex i = p;
    for (; q - i >= 8; i += 8) {
        const mwIndex *r = in.ir + i;
        const mwIndex r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
        const mwIndex r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7];
        __m256d acc0, acc1;
        if (first) {
            acc0 = acc1 = _mm256_setzero_pd();
        } else {
            acc0 = _mm256_loadu_pd(err + i);
            acc1 = _mm256_loadu_pd(err + i + 4);
        }
        const double *ak = in.A + k0 * m;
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
        if (last) {
            acc0 = _mm256_sub_pd(_mm256_loadu_pd(in.X + i), acc0);
            acc1 = _mm256_sub_pd(_mm256_loadu_pd(in.X + i + 4), acc1);
        }
        _mm256_storeu_pd(err + i, acc0);
        _mm256_storeu_pd(err + i + 4, acc1);
    }
    return i;
}

// AVX2: the pending entries in one vector of four lanes, S read per lane.
__attribute__((target("avx2"))) inline void Mixed4Avx2(const TRunInputs &in,
                                                       const TPending &pending, mwIndex k0,
                                                       mwIndex k1)
{
    const bool first = k0 == 0;
    const bool last = k1 == in.numComponents;
    const mwIndex m = in.numRows;
    mwIndex rows[4];
    const double *s[4];
    double start[4];
    PendingLanes(in, pending, first, rows, s, start);
    const mwIndex r0 = rows[0], r1 = rows[1], r2 = rows[2], r3 = rows[3];
    const double *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
    __m256d acc = _mm256_loadu_pd(start);
    const double *ak = in.A + k0 * m;
    for (mwIndex k = k0; k < k1; ++k, ak += m) {
        const __m128d al = _mm_loadh_pd(_mm_load_sd(ak + r0), ak + r1);
        const __m128d ah = _mm_loadh_pd(_mm_load_sd(ak + r2), ak + r3);
        const __m128d vl = _mm_loadh_pd(_mm_load_sd(s0 + k), s1 + k);
        const __m128d vh = _mm_loadh_pd(_mm_load_sd(s2 + k), s3 + k);
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(al), ah, 1);
        const __m256d v = _mm256_insertf128_pd(_mm256_castpd128_pd256(vl), vh, 1);
        acc = _mm256_add_pd(acc, _mm256_mul_pd(a, v));
    }
    double out[4];
    _mm256_storeu_pd(out, acc);
    for (int j = 0; j < pending.count; ++j)
        StoreSum(in, pending.entry[j], out[j], last);
}

#endif

const TKernels kPortableKernels = {Run8Portable, Mixed4Portable};
#if defined(OBS_X86_KERNELS)
const TKernels kSse2Kernels = {Run8Sse2, Mixed4Sse2};
const TKernels kAvx2Kernels = {Run8Avx2, Mixed4Avx2};
#endif

// The fastest path this processor runs; every path gives the same bits.
inline TKernels SelectResidualKernels()
{
#if defined(OBS_X86_KERNELS)
    if (__builtin_cpu_supports("avx2"))
        return kAvx2Kernels;
    if (__builtin_cpu_supports("sse2"))
        return kSse2Kernels;
#endif
    return kPortableKernels;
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

// The first-level data cache the tiles are shaped for: 64 sets of 8 lines of
// 64 bytes, indexed by address bits 6-11 (as on current x86 cores). A tile is
// `range` segments of rows*8 bytes, numRows*8 bytes apart; when that stride
// puts more segments into one set than it has ways, a sweep that cycles
// through them misses on every read. kMaxLinesPerSet leaves two ways to the
// streams of X, Err, the row indices and S.
const int kCacheSets = 64;
const int kMaxLinesPerSet = 6;

inline bool TileFitsSets(mwIndex numRows, mwIndex range, mwIndex rows)
{
    int lines[kCacheSets] = {0};
    const mwIndex segmentLines = (rows * 8 + 63) / 64 + 1; // +1: any alignment
    if (segmentLines > kCacheSets)
        return false;
    for (mwIndex k = 0; k < range; ++k) {
        // In 64 bits: the 32-bit index of the Windows build could overflow.
        const unsigned long long offset = static_cast<unsigned long long>(k) *
                                          static_cast<unsigned long long>(numRows) * 8ULL;
        const int firstSet = static_cast<int>((offset / 64) % kCacheSets);
        for (mwIndex l = 0; l < segmentLines; ++l)
            if (++lines[(firstSet + static_cast<int>(l)) % kCacheSets] > kMaxLinesPerSet)
                return false;
    }
    return true;
}

// The largest tile (rows x components, within kTileBytes) whose segments the
// cache's sets can hold: components per range from min(k, 32) down to 4 by
// halves, rows shrinking by quarters; the chunk is swept untiled when no such
// tile holds kMinWindowEntries entries per window and column.
inline TTileShape ChooseTiles(mwIndex numRows, mwIndex numComponents, mwIndex chunkEntries,
                              mwIndex chunkColumns)
{
    TTileShape untiled = {numRows, numComponents};
    if (numComponents < kMinTiledComponents)
        return untiled;
    TTileShape best = {0, 0};
    mwIndex range = numComponents < kMaxRangeComponents ? numComponents : kMaxRangeComponents;
    for (; range >= kMinTiledComponents; range /= 2) {
        mwIndex rows = kTileBytes / (8 * range);
        rows -= rows % 8;
        while (rows >= 8 && !TileFitsSets(numRows, range, rows)) {
            rows = rows * 3 / 4;
            rows -= rows % 8;
        }
        if (rows >= 8 && rows * range > best.windowRows * best.rangeComponents)
            best = {rows, range};
    }
    if (best.windowRows == 0 || numRows <= best.windowRows)
        return untiled;
    // Entries per window and column: chunkEntries * rows / (chunkColumns * numRows).
    const double perWindow = static_cast<double>(chunkEntries) *
                             static_cast<double>(best.windowRows) /
                             (static_cast<double>(chunkColumns) * static_cast<double>(numRows));
    if (perWindow < static_cast<double>(kMinWindowEntries))
        return untiled;
    return best;
}

// Err at slots first .. end-1, whose first slot lies in column firstColumn or
// after it (the column walk finds it). Columns are taken in chunks of up to
// kChunkColumns; a chunk is swept window by window (in each column, the slots
// from its cursor on whose rows lie below the window's end, in storage order;
// the last window takes every slot left, so rows in any order are all covered
// once), and within a window range by range in ascending k.
inline void ResidualTiles(const TKernels &kernels, const TRunInputs &in, const mwIndex *jc, mwIndex first,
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
                // Every pending entry is finished for this range before the
                // next range starts, so each sum keeps its ascending k.
                TPending pending;
                pending.count = 0;
                for (int c = 0; c < count; ++c) {
                    const mwIndex q = windowEnd[c];
                    if (cursor[c] >= q)
                        continue;
                    mwIndex e = kernels.run8(in, columns[c], cursor[c], q, k0, k1);
                    const double *s = in.S + numComponents * columns[c];
                    for (; e < q; ++e) {
                        pending.entry[pending.count] = e;
                        pending.s[pending.count] = s;
                        if (++pending.count == 4) {
                            kernels.mixed4(in, pending, k0, k1);
                            pending.count = 0;
                        }
                    }
                }
                if (pending.count > 0)
                    kernels.mixed4(in, pending, k0, k1);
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
