// The residual sums of the residual modules, computed fast and exactly, for
// any index type. The sums read A from a row-major copy (CopyRowsOfA, made
// once per call), so that an entry's components lie side by side in one or
// two cache lines. A block's columns are taken in chunks; a chunk of long
// sums is swept in windows of rows, so that the window's rows of A stay in
// the second-level cache while every column of the chunk reads them (shorter
// sums take the chunk in one window); in a window, each column's run of
// entries is summed eight or four at a time in the lanes of the path
// (lanes.h), sharing that column of S (a run's last one to three entries in
// scalar chains). Sums of fewer than 4 components are bound by memory
// traffic: they are taken entry by entry in storage order (TTileParams).
//
// Every entry's value is still the plain one: its sum starts from +0.0, takes
// the products A(r,k)*S(k,col) in ascending k, each product rounded and then
// added (no fused multiply-add), and Err = X - sum. Interleaving entries and
// reordering whole entries change no bit of any of them.
//
// Pure computation: no host call, no allocation (a block's chunk state lives
// in scratch memory its caller provides, ResidualBlockBytes).
#ifndef OBS_RESIDUAL_TILES_H
#define OBS_RESIDUAL_TILES_H

#include <cmath>
#include <cstddef>
#include <utility>

#include "column_walk.h"
#include "lanes.h"

namespace obs_kernels {

// What every sweep reads: A as rows (A(r,k) at rowsA[r * numComponents + k]),
// S, X, the pattern and the sizes, and writes: Err and, when patternIr is not
// null, the result's row indices (copied from ir as the sums read them, or
// chunk by chunk just before a chunk swept in several windows).
template <class Index>
struct TResidualInputs {
    const double *rowsA;
    const double *S;
    const double *X;
    double *Err;
    const Index *ir;
    const Index *jc;
    Index numComponents;
    Index numRows;
    Index *patternIr;
};

// The row-major copy of A (numRows x numComponents, column-major) that the
// sums read: shared by every block of a call, made once before they start.
// With one component A is its own copy and none is made (0 bytes).
template <class Index>
inline std::size_t RowsOfABytes(Index numRows, Index numComponents)
{
    if (numComponents < 2)
        return 0;
    return static_cast<std::size_t>(numRows) * static_cast<std::size_t>(numComponents) * sizeof(double);
}

// Whether a call's stored entries repay a row-major copy of A (numRows x
// numComponents): the copy reads and writes every element once, on the
// calling thread before any block starts; an entry reads its row's
// numComponents elements, which read in place (column-major) lie numRows
// apart, a cache line each, and are summed entry by entry. So the copy is
// made when the entries are at least numRows / kRowsPerEntry: obs_copy_bench
// (bench/copy_bench.cpp) finds the break-even between numRows / 8 and
// numRows / 4 entries on one thread, for A from 0.5 MB to 800 MB, the residual
// and both cost modes alike (the blocks share the work read in place, not the
// copy). With one component A is its own copy.
const double kRowsPerEntry = 6.0;

template <class Index>
inline bool RowCopyRepays(Index numStored, Index numRows, Index numComponents)
{
    return numComponents >= 2 && static_cast<double>(numStored) * kRowsPerEntry >= static_cast<double>(numRows);
}

// rows[r * stride + c] = A[c * m + r] (stride >= k) for the rows rowBegin ..
// rowEnd-1, 64 rows at a time (so that the rows written stay in the cache
// while each column of A is read in order), kWidth rows by kWidth columns in
// one transpose (lanes.h).
struct TCopyRows {
    template <class L, class Index>
    OBS_ON_PATH static void Run(const double *A, Index numRows, Index numComponents, double *rows,
                                std::size_t stride, std::size_t rowBegin, std::size_t rowEnd)
    {
        constexpr std::size_t W = L::kWidth;
        const std::size_t m = static_cast<std::size_t>(numRows), k = static_cast<std::size_t>(numComponents);
        std::size_t offsets[W];
        for (std::size_t r0 = rowBegin; r0 < rowEnd; r0 += 64) {
            const std::size_t r1 = rowEnd - r0 < 64 ? rowEnd : r0 + 64;
            std::size_t c = 0;
            for (; c + W <= k; c += W) {
                for (std::size_t j = 0; j < W; ++j)
                    offsets[j] = (c + j) * m;
                std::size_t r = r0;
                for (; r + W <= r1; r += W) {
                    L t[W];
                    L::Transpose(A + r, offsets, t);
                    for (std::size_t i = 0; i < W; ++i)
                        t[i].Store(rows + (r + i) * stride + c);
                }
                for (; r < r1; ++r)
                    for (std::size_t j = 0; j < W; ++j)
                        rows[r * stride + c + j] = A[offsets[j] + r];
            }
            for (; c < k; ++c)
                for (std::size_t r = r0; r < r1; ++r)
                    rows[r * stride + c] = A[c * m + r];
        }
    }
};

// The copy with rows numComponents apart, or rowStride apart (leaving room
// between them for another matrix's rows); of every row, or of the rows
// rowBegin .. rowEnd-1 only (parts of one copy can be made side by side).
template <class Index>
inline void CopyRowsOfA(const double *A, Index numRows, Index numComponents, double *rows,
                        std::size_t rowStride, std::size_t rowBegin, std::size_t rowEnd)
{
    RunOnPath<TCopyRows>(FastestPath(), A, numRows, numComponents, rows, rowStride, rowBegin, rowEnd);
}

template <class Index>
inline void CopyRowsOfA(const double *A, Index numRows, Index numComponents, double *rows,
                        std::size_t rowStride)
{
    CopyRowsOfA(A, numRows, numComponents, rows, rowStride, 0, static_cast<std::size_t>(numRows));
}

template <class Index>
inline void CopyRowsOfA(const double *A, Index numRows, Index numComponents, double *rows)
{
    CopyRowsOfA(A, numRows, numComponents, rows, static_cast<std::size_t>(numComponents));
}

// The rows the sums read: the copy, or A itself with one component (or none).
template <class Index>
inline const double *RowsOfA(const double *A, const double *copy, Index numComponents)
{
    return numComponents < 2 ? A : copy;
}

// How a block is swept. Sums of fewer than shortSums components (at most 3)
// go entry by entry in storage order (ShortSums). The others go column by
// column in chunks; a chunk is swept in windows of rows only where each
// entry's row of A spans several cache lines (at least minTiledComponents
// components) and A has more rows than fill windowBytes: windows keep those
// rows in the second-level cache, at the price of restarting the streams of
// X, Err and the row indices at every run (which fewer components do not
// repay). A window is as many rows as hold windowEntries entries of an
// average column of the chunk, and at least as many as fill windowBytes. A
// chunk takes at least chunkColumns columns, and more (up to kChunkColumns)
// until it holds chunkRowEntries entries per row of A on average: how often
// each row is read while its window stays in the cache.
//
// A call whose sums read all of A in one window, where A's rows do not stay
// in the first levels of the cache, asks in each group of sums for the rows
// of the entries kPrefetchSlots ahead (PrefetchRows, AsksAhead): sums of
// prefetchComponents up to minTiledComponents components from prefetchBytes
// of rows on; shorter sums, whose few products per entry repay the extra
// loads only where more of the rows come from beyond the second level, from
// 8 * prefetchBytes on. Windows keep their rows in the second level, and ask
// for none.
struct TTileParams {
    std::size_t windowBytes;
    std::size_t windowEntries;
    std::size_t minTiledComponents;
    int chunkColumns;
    std::size_t chunkRowEntries;
    std::size_t shortSums;
    std::size_t prefetchBytes;
    std::size_t prefetchComponents;
};
const TTileParams kTileParams = {512 * 1024, 32, 32, 256, 8, 4, 256 * 1024, 12};

// How many slots ahead of a group the rows of A are asked for: far enough
// that a row arrives while the groups before it are summed, near enough
// that it is still in the cache when its group reads it.
const int kPrefetchSlots = 32;

// The most columns a chunk holds.
const int kChunkColumns = 2048;

// The state of the chunk being swept: up to `capacity` columns, each with its
// column index, the cursor of its next slot and its end slot.
template <class Index>
struct TChunk {
    int count;
    int capacity;
    Index *column;
    Index *cursor;
    Index *end;
};

// The scratch bytes of one block whose columns number at most maxColumns.
template <class Index>
inline std::size_t ResidualBlockBytes(Index maxColumns)
{
    const std::size_t columns = maxColumns < static_cast<Index>(kChunkColumns)
                                    ? static_cast<std::size_t>(maxColumns) + 1
                                    : static_cast<std::size_t>(kChunkColumns);
    return 3 * columns * sizeof(Index);
}

template <class Index>
inline TChunk<Index> ChunkIn(void *scratch, std::size_t bytes)
{
    const int capacity = static_cast<int>(bytes / (3 * sizeof(Index)));
    Index *base = static_cast<Index *>(scratch);
    return {0, capacity, base, base + capacity, base + 2 * capacity};
}

// The rows of a chunk's windows. In double arithmetic: exact for these
// magnitudes, and the 32-bit builds then need no 64-bit integer division
// from the compiler's runtime library.
template <class Index>
inline Index ChooseWindow(Index numRows, Index numComponents, Index chunkEntries, Index chunkColumns,
                          const TTileParams &tp = kTileParams)
{
    const double m = static_cast<double>(numRows);
    const double k = static_cast<double>(numComponents);
    const double windowBytes = static_cast<double>(tp.windowBytes);
    if (k < static_cast<double>(tp.minTiledComponents) || m * k * 8.0 <= windowBytes || chunkEntries == 0)
        return numRows;
    // Rows holding windowEntries entries of an average column, by multiples of 8.
    const double perRow = static_cast<double>(chunkEntries) / (static_cast<double>(chunkColumns) * m);
    double rows = 8.0 * std::floor(static_cast<double>(tp.windowEntries) / perRow / 8.0);
    const double fullRows = 8.0 * std::floor(windowBytes / (64.0 * k));
    if (fullRows > rows)
        rows = fullRows;
    if (rows < 8.0)
        rows = 8.0;
    return rows >= m ? numRows : static_cast<Index>(rows);
}

// Whether a call's sums ask for the rows of A ahead of them (TTileParams):
// the same for every chunk of the call, as one window is (ChooseWindow).
template <class Index>
inline bool AsksAhead(Index numRows, Index numComponents, const TTileParams &tp = kTileParams)
{
    const double bytes = static_cast<double>(numRows) * static_cast<double>(numComponents) * 8.0;
    const bool tiled = numComponents >= static_cast<Index>(tp.minTiledComponents);
    if (numComponents < static_cast<Index>(tp.shortSums) || (tiled && bytes > static_cast<double>(tp.windowBytes)))
        return false;
    const bool medium = numComponents >= static_cast<Index>(tp.prefetchComponents) && !tiled;
    return bytes > static_cast<double>(tp.prefetchBytes) * (medium ? 1.0 : 8.0);
}

// Calls f(std::integral_constant<int, j>) for j = 0 .. N-1, written out (the
// lanes of a group stay in registers).
template <class F, int... J>
OBS_ON_PATH inline void ForEach(F &&f, std::integer_sequence<int, J...>)
{
    (f(std::integral_constant<int, J>{}), ...);
}

// The G entries i .. i+G-1 of one column (s: the column of S), in G /
// L::kWidth lanes of L, every component; with patternIr, their row indices
// copied too.
template <class L, int G, class Index>
OBS_ON_PATH inline void SumGroup(const TResidualInputs<Index> &in, const double *s, Index i)
{
    constexpr int N = G / L::kWidth;
    static_assert(N * L::kWidth == G, "a group fills its lanes");
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    std::size_t row[G];
    ForEach([&](auto j) OBS_ON_PATH { row[j] = static_cast<std::size_t>(in.ir[i + j]) * k; },
            std::make_integer_sequence<int, G>{});
    if (in.patternIr != nullptr)
        ForEach([&](auto j) OBS_ON_PATH { in.patternIr[i + j] = in.ir[i + j]; },
                std::make_integer_sequence<int, G>{});
    L acc[N];
    ForEach([&](auto n) OBS_ON_PATH { acc[n].Zero(); }, std::make_integer_sequence<int, N>{});
    // Components kWidth at a time, each lane's row read as one load; the
    // products still added one component after the other.
    constexpr int W = L::kWidth;
    const double *a = in.rowsA;
    std::size_t c = 0;
    for (; c + W <= k; c += W) {
        L sc[W];
        ForEach([&](auto j) OBS_ON_PATH { sc[j].Splat(s + c + j); }, std::make_integer_sequence<int, W>{});
        ForEach(
            [&](auto n) OBS_ON_PATH {
                L t[W];
                L::Transpose(a + c, row + n * W, t);
                ForEach(
                    [&](auto j) OBS_ON_PATH {
                        t[j] *= sc[j];
                        acc[n] += t[j];
                    },
                    std::make_integer_sequence<int, W>{});
            },
            std::make_integer_sequence<int, N>{});
    }
    for (; c < k; ++c) {
        L sc;
        sc.Splat(s + c);
        ForEach(
            [&](auto n) OBS_ON_PATH {
                L t;
                t.Gather(a + c, row + n * W);
                t *= sc;
                acc[n] += t;
            },
            std::make_integer_sequence<int, N>{});
    }
    ForEach(
        [&](auto n) OBS_ON_PATH {
            L x;
            x.Load(in.X + i + n * L::kWidth);
            x -= acc[n];
            x.Store(in.Err + i + n * L::kWidth);
        },
        std::make_integer_sequence<int, N>{});
}

// Asks for the lines of n doubles at p. Always inlined: a call that is not
// is taken for one without effect (it writes nothing) and dropped. Rows of up
// to 8, 16 or 24 doubles (whose first and last bytes lie at most 63, 127 or
// 191 apart: within 2, 3 or 4 lines) take a fixed number of asks with no
// loop: the first byte's line, the lines 64 and 128 bytes on as needed, the
// last byte's; rows of up to 128 doubles (1 KiB) a line at a time up to 512
// bytes on (nine lines at most), longer rows only their first four lines
// unless Whole: the processor's own prefetcher follows a row read in order,
// and asks for the rest of a long row cost more than they saved on four
// lanes in the variance kernels (measured with rows of 100, 200 and 400
// doubles; rows of 100 ran fastest with nine asks, rows of 200 and 400 with
// four). On two lanes rows of 400 ran much slower with four asks (rows of
// 200 a little faster), so there (Whole) rows longer than 24 doubles are
// asked for line by line; so are the residual's rows (PrefetchRows).
template <bool Whole>
__attribute__((always_inline)) inline void Prefetch(const double *p, std::size_t n)
{
    if (n == 0)
        return;
    const char *first = reinterpret_cast<const char *>(p);
    const char *last = reinterpret_cast<const char *>(p + n) - 1;
    if (n <= 8) {
        __builtin_prefetch(first);
        __builtin_prefetch(last);
        return;
    }
    if (n <= 16) {
        __builtin_prefetch(first);
        __builtin_prefetch(first + 64);
        __builtin_prefetch(last);
        return;
    }
    if (n <= 24) {
        __builtin_prefetch(first);
        __builtin_prefetch(first + 64);
        __builtin_prefetch(first + 128);
        __builtin_prefetch(last);
        return;
    }
    if (Whole) {
        for (const char *line = first; line < last; line += 64)
            __builtin_prefetch(line);
        __builtin_prefetch(last);
        return;
    }
    if (n > 128) {
        __builtin_prefetch(first);
        __builtin_prefetch(first + 64);
        __builtin_prefetch(first + 128);
        __builtin_prefetch(first + 192);
        return;
    }
    const char *stop = last - first > 8 * 64 ? first + 8 * 64 : last;
    for (const char *line = first; line < stop; line += 64)
        __builtin_prefetch(line);
    __builtin_prefetch(stop);
}

// Asks for the cache lines of the rows of A of slots i .. i+7, those below
// limit (the slots are read no further).
template <class Index>
OBS_ON_PATH inline void PrefetchRows(const TResidualInputs<Index> &in, Index i, Index limit)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    const Index stop = limit - i < 8 ? limit : i + 8;
    for (; i < stop; ++i)
        Prefetch<true>(in.rowsA + static_cast<std::size_t>(in.ir[i]) * k, k);
}

// The entries p .. q-1 of one column: eight, then four at a time in lanes,
// the last one to three in scalar chains. With Prefetch, each group of eight
// first asks for the rows of the slots kPrefetchSlots ahead of it, those
// below ahead (a slot of the chunk's at or after q: the slots in between are
// the ones summed next).
template <class L, bool Prefetch, class Index>
OBS_ON_PATH inline void SumRun(const TResidualInputs<Index> &in, const double *s, Index p, Index q, Index ahead)
{
    Index i = p;
    for (; q - i >= 8; i += 8) {
        if (Prefetch && ahead - i > static_cast<Index>(kPrefetchSlots))
            PrefetchRows(in, i + static_cast<Index>(kPrefetchSlots), ahead);
        SumGroup<L, 8>(in, s, i);
    }
    if (q - i >= 4) {
        SumGroup<L, 4>(in, s, i);
        i += 4;
    }
    switch (q - i) {
    case 3: SumGroup<TPortableLanes, 3>(in, s, i); break;
    case 2: SumGroup<TPortableLanes, 2>(in, s, i); break;
    case 1: SumGroup<TPortableLanes, 1>(in, s, i); break;
    default: break;
    }
}

// The end of a column's run in the window of rows below rowEnd: from cursor
// e on, the slots whose rows lie below rowEnd, found by steps of 32 and then
// a descent by halves without data-dependent branches. With rows ascending in
// the column this is exactly the run of rows below rowEnd; with rows in any
// other order it is still a run of the column's slots from the cursor, and
// the last window takes every slot left, so every slot is computed once in
// some window (a run may then read rows outside its window: slower, the same
// values).
template <class Index>
inline Index WindowEnd(const Index *ir, Index e, Index columnEnd, Index rowEnd)
{
    while (columnEnd - e >= 32 && ir[e + 31] < rowEnd)
        e += 32;
    for (Index step = 16; step >= 1; step /= 2) {
        const bool take = columnEnd - e >= step && ir[e + step - 1] < rowEnd;
        e += take ? step : 0;
    }
    return e;
}

// One chunk of columns, window by window (rows rowStart .. rowStart +
// windowRows - 1; the last window takes every slot left), every column's run
// of the window in turn. The next lines of a column's slots are fetched for
// when the sweep next reaches the column (one window later). With Prefetch
// (in one window, whose sums take the chunk's slots in storage order), the
// rows of A of the slots ahead, up to the chunk's end.
template <class L, bool Prefetch, class Index>
OBS_ON_PATH inline void SweepChunk(const TResidualInputs<Index> &in, TChunk<Index> &chunk, Index windowRows)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents);
    const Index chunkEnd = chunk.end[chunk.count - 1];
    for (Index rowStart = 0;; rowStart += windowRows) {
        const bool lastWindow = in.numRows - rowStart <= windowRows;
        const Index rowEnd = rowStart + windowRows;
        for (int c = 0; c < chunk.count; ++c) {
            const Index p = chunk.cursor[c];
            const Index q = lastWindow ? chunk.end[c] : WindowEnd(in.ir, p, chunk.end[c], rowEnd);
            if (!lastWindow) {
                __builtin_prefetch(in.ir + q, 0, 3);
                __builtin_prefetch(in.X + q, 0, 3);
                __builtin_prefetch(in.Err + q, 1, 3);
            }
            if (p < q)
                SumRun<L, Prefetch>(in, in.S + k * static_cast<std::size_t>(chunk.column[c]), p, q, chunkEnd);
            chunk.cursor[c] = q;
        }
        if (lastWindow)
            break;
    }
}

// Sums of K < shortSums components, entry by entry in storage order, each a
// scalar chain, column by column (the column's K values of S held in
// registers); with CopyRows the row indices are copied on the way.
template <int K, bool CopyRows, class Index>
void ShortSums(const TResidualInputs<Index> &in, Index first, Index end, Index firstColumn)
{
    Index col = firstColumn;
    for (Index i = first; i < end;) {
        walk_columns(in.jc, i, col);
        const Index stop = in.jc[col + 1] < end ? in.jc[col + 1] : end;
        double s[K];
        for (int c = 0; c < K; ++c)
            s[c] = in.S[static_cast<std::size_t>(col) * K + c];
        for (; i < stop; ++i) {
            const Index r = in.ir[i];
            if (CopyRows)
                in.patternIr[i] = r;
            const double *a = in.rowsA + static_cast<std::size_t>(r) * K;
            double sum = 0.0;
            for (int c = 0; c < K; ++c)
                sum = sum + a[c] * s[c];
            in.Err[i] = in.X[i] - sum;
        }
    }
}

template <int K, class Index>
void ShortSums(const TResidualInputs<Index> &in, Index first, Index end, Index firstColumn)
{
    if (in.patternIr != nullptr)
        ShortSums<K, true>(in, first, end, firstColumn);
    else
        ShortSums<K, false>(in, first, end, firstColumn);
}

// Err at slots first .. end-1, whose first slot lies in column firstColumn or
// after it (the column walk finds it), in chunks of whole columns (a column
// cut by `end` is taken up to `end`); with patternIr, also the row indices of
// those slots. `scratch` holds ResidualBlockBytes(columns of the block)
// bytes (unused by short sums, and may be null when there is no slot). With
// Ahead (AsksAhead), the sums ask for their rows of A ahead; each is its own
// path entry, so that the other's code leaves it as it was.
template <bool Ahead>
struct TResidualSweep {
    template <class L, class Index>
    OBS_ON_PATH static void Run(const TResidualInputs<Index> &in, void *scratch, std::size_t scratchBytes,
                                Index first, Index end, Index firstColumn, const TTileParams &tp)
    {
        if (first >= end)
            return; // a block without entries has no scratch either
        const Index k = in.numComponents;
        if (k < static_cast<Index>(tp.shortSums)) {
            switch (static_cast<int>(k)) {
            case 1: ShortSums<1>(in, first, end, firstColumn); return;
            case 2: ShortSums<2>(in, first, end, firstColumn); return;
            case 3: ShortSums<3>(in, first, end, firstColumn); return;
            default: break;
            }
        }
        TChunk<Index> chunk = ChunkIn<Index>(scratch, scratchBytes);
        const int chunkColumns = tp.chunkColumns < chunk.capacity ? tp.chunkColumns : chunk.capacity;
        const double rowEntries = static_cast<double>(tp.chunkRowEntries) * static_cast<double>(in.numRows);
        Index col = firstColumn;
        Index i = first;
        while (i < end) {
            chunk.count = 0;
            const Index chunkStart = i;
            while (i < end && (chunk.count < chunkColumns ||
                               (chunk.count < chunk.capacity &&
                                static_cast<double>(i - chunkStart) < rowEntries))) {
                walk_columns(in.jc, i, col);
                const Index stop = in.jc[col + 1] < end ? in.jc[col + 1] : end;
                chunk.column[chunk.count] = col;
                chunk.cursor[chunk.count] = i;
                chunk.end[chunk.count] = stop;
                ++chunk.count;
                i = stop;
            }
            // In one window the groups copy their row indices as they read
            // them; several windows read them repeatedly, so the chunk's are
            // copied first (which also brings them into the cache).
            const Index windowRows = ChooseWindow(in.numRows, k, i - chunkStart,
                                                  static_cast<Index>(chunk.count), tp);
            // (One call of the sweep: it is inlined into the path's entry.)
            TResidualInputs<Index> sweep = in;
            if (windowRows < in.numRows && in.patternIr != nullptr) {
                copy_slots(in.ir, in.patternIr, chunkStart, i);
                sweep.patternIr = nullptr;
            }
            SweepChunk<L, Ahead>(sweep, chunk, windowRows);
        }
    }
};

// Err at slots first .. end-1 with in.rowsA holding A itself (column-major:
// A(r,c) at r + c * numRows), entry by entry in storage order, each a scalar
// chain; with patternIr the row indices are copied on the way. For calls whose
// entries do not repay the row-major copy (RowCopyRepays).
template <class Index>
void ResidualInPlace(const TResidualInputs<Index> &in, Index first, Index end, Index firstColumn)
{
    const std::size_t k = static_cast<std::size_t>(in.numComponents), m = static_cast<std::size_t>(in.numRows);
    Index col = firstColumn;
    for (Index i = first; i < end; ++i) {
        walk_columns(in.jc, i, col);
        const Index r = in.ir[i];
        if (in.patternIr != nullptr)
            in.patternIr[i] = r;
        const double *a = in.rowsA + static_cast<std::size_t>(r);
        const double *s = in.S + k * static_cast<std::size_t>(col);
        double sum = 0.0;
        for (std::size_t c = 0; c < k; ++c)
            sum = sum + a[c * m] * s[c];
        in.Err[i] = in.X[i] - sum;
    }
}

// The residual of slots first .. end-1 on a path (see TResidualSweep).
template <class Index>
inline void ResidualTiles(TPath path, const TResidualInputs<Index> &in, void *scratch,
                          std::size_t scratchBytes, Index first, Index end, Index firstColumn,
                          const TTileParams &tp = kTileParams)
{
    if (AsksAhead(in.numRows, in.numComponents, tp))
        RunOnPath<TResidualSweep<true>>(path, in, scratch, scratchBytes, first, end, firstColumn, tp);
    else
        RunOnPath<TResidualSweep<false>>(path, in, scratch, scratchBytes, first, end, firstColumn, tp);
}

} // namespace obs_kernels

#endif
