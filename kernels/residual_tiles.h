// The residual sums of the residual modules, computed fast and exactly, for
// any index type. A block's columns are taken in chunks; a chunk is swept in
// tiles of row windows and component ranges, so that the rows of A the tile
// reads stay in the first-level cache while every column of the chunk reads
// them; within a tile, each column's run of entries is summed eight or four
// at a time in vector lanes sharing that column of S (the last one to three
// entries of a run in scalar chains).
//
// Every entry's value is still the plain one: its sum starts from +0.0, takes
// the products A(r,k)*S(k,col) in ascending k, each product rounded and then
// added (no fused multiply-add), and Err = X - sum. Interleaving entries and
// reordering whole entries change no bit of any of them. Between two
// component ranges an entry's partial sum waits in its own Err slot, so its
// additions keep their ascending order.
//
// Pure computation: no host call, no allocation (fixed stack arrays only).
#ifndef OBS_RESIDUAL_TILES_H
#define OBS_RESIDUAL_TILES_H

#include <cmath>
#include <cstddef>

#include "column_walk.h"
#include "lanes.h"

namespace obs_kernels {

// What every sweep reads: the value arrays, the pattern and the strides; and,
// when not null, the result's row indices, into which each chunk's slots are
// copied from ir just before the chunk is swept (the copy then also brings
// them into the cache for the sweep).
template <class Index>
struct TResidualInputs {
    const double *A;
    const double *S;
    const double *X;
    double *Err;
    const Index *ir;
    const Index *jc;
    Index numComponents;
    Index numRows;
    Index *patternIr;
};

// Rows per window and components per range of a chunk's tiles.
template <class Index>
struct TTileShape {
    Index windowRows;
    Index rangeComponents;
};

// A chunk: up to kChunkColumns columns, each with its slots start .. end-1.
const int kChunkColumns = 2048;
template <class Index>
struct TChunk {
    int count;
    Index column[kChunkColumns];
    Index start[kChunkColumns];
    Index end[kChunkColumns];
};

// The tile shape of a chunk. A window is as many rows as hold about
// windowEntries entries of an average column of the chunk (so each column's
// run in a window is long enough to fill vector groups), and a range as many
// components as fill tileBytes with the window's rows of A (so they stay in
// the second-level cache while every column of the chunk reads them, copied
// row by row so that an entry's components share one or two lines); where
// the tile holds more rows over all components, the window takes them. Sums of
// fewer than minTiledComponents components, and matrices whose rows of A all
// fit in the tile, are swept in one window and one range (their entries are
// bound by memory traffic, not by the reads of A).
//
// A chunk takes at least chunkColumns columns, and more (up to kChunkColumns)
// until it holds chunkRowEntries entries per row of A on average: that is how
// often each element of a tile is read while the tile stays in the cache.
// Where the window's rows of A over minRangeComponents components do not fit
// tileBytes (sparse columns need tall windows), the tile takes
// sparseTileBytes, a part of the second-level cache.
struct TTileParams {
    std::size_t tileBytes;
    std::size_t windowEntries;
    std::size_t minTiledComponents;
    int chunkColumns;
    std::size_t chunkRowEntries;
    std::size_t minRangeComponents;
    std::size_t sparseTileBytes;
};
const TTileParams kTileParams = {128 * 1024, 32, 4, 256, 8, 4, 256 * 1024};

// The largest tile a sweep copies row by row (on its stack): the default tile.
const std::size_t kTileCopyDoubles = 128 * 1024 / 8;

// In double arithmetic: exact for these magnitudes, and the 32-bit builds
// then need no 64-bit integer division from the compiler's runtime library.
template <class Index>
inline TTileShape<Index> ChooseTiles(Index numRows, Index numComponents, Index chunkEntries,
                                     Index chunkColumns, const TTileParams &tp = kTileParams)
{
    const TTileShape<Index> untiled = {numRows, numComponents};
    const double m = static_cast<double>(numRows);
    const double k = static_cast<double>(numComponents);
    const double tileBytes = static_cast<double>(tp.tileBytes);
    if (k < static_cast<double>(tp.minTiledComponents) || m * k * 8.0 <= tileBytes || chunkEntries == 0)
        return untiled;
    // Rows holding windowEntries entries of an average column, by multiples of 8.
    const double perRow = static_cast<double>(chunkEntries) / (static_cast<double>(chunkColumns) * m);
    const double wanted = static_cast<double>(tp.windowEntries) / perRow;
    double rows = wanted >= m ? m : 8.0 * std::floor(wanted / 8.0);
    if (rows < 8.0)
        rows = 8.0;
    // Taller where the tile holds that many rows over every component: one
    // range, and fewer, longer runs.
    const double fullRows = 8.0 * std::floor(tileBytes / (64.0 * k));
    if (fullRows > rows)
        rows = fullRows;
    double range = std::floor(tileBytes / (8.0 * rows));
    if (range < static_cast<double>(tp.minRangeComponents) && range < k)
        range = std::floor(static_cast<double>(tp.sparseTileBytes) / (8.0 * rows));
    if (range > k)
        range = k;
    if (range < 1.0)
        range = 1.0;
    return {static_cast<Index>(rows), static_cast<Index>(range)};
}

#define OBS_PATH_PORTABLE 0
#define OBS_PATH_SSE2 1
#define OBS_PATH_AVX2 2

namespace portable {
#define OBS_PATH OBS_PATH_PORTABLE
#include "residual_path.inc"
#undef OBS_PATH
} // namespace portable

#if defined(OBS_X86_KERNELS)
// Every function of a path, templates included, is compiled for its target
// (GCC and Clang name the region differently).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
namespace sse2 {
#define OBS_PATH OBS_PATH_SSE2
#include "residual_path.inc"
#undef OBS_PATH
} // namespace sse2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#define OBS_PATH OBS_PATH_AVX2
#include "residual_path.inc"
#undef OBS_PATH
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// A path's sweep of one chunk.
template <class Index>
using TSweep = void (*)(const TResidualInputs<Index> &, const TChunk<Index> &, TTileShape<Index>);

// The sweep of a path; null for a path this build has no code for.
template <class Index>
inline TSweep<Index> PathSweep(TPath path)
{
    switch (path) {
    case kPortablePath: return portable::SweepChunk<Index>;
#if defined(OBS_X86_KERNELS)
    case kSse2Path: return sse2::SweepChunk<Index>;
    case kAvx2Path: return avx2::SweepChunk<Index>;
#endif
    default: return nullptr;
    }
}


// Err at slots first .. end-1, whose first slot lies in column firstColumn or
// after it (the column walk finds it), in chunks of whole columns (a column
// cut by `end` is taken up to `end`); with patternIr, also the row indices of
// those slots.
template <class Index>
void ResidualTiles(TSweep<Index> sweep, const TResidualInputs<Index> &in, Index first, Index end,
                   Index firstColumn, const TTileParams &tp = kTileParams)
{
    TChunk<Index> chunk;
    const int chunkColumns = tp.chunkColumns < kChunkColumns ? tp.chunkColumns : kChunkColumns;

    Index col = firstColumn;
    Index i = first;
    while (i < end) {
        chunk.count = 0;
        const Index chunkStart = i;
        const double rowEntries = static_cast<double>(tp.chunkRowEntries) * static_cast<double>(in.numRows);
        while (i < end && (chunk.count < chunkColumns ||
                           (chunk.count < kChunkColumns &&
                            static_cast<double>(i - chunkStart) < rowEntries))) {
            walk_columns(in.jc, i, col);
            const Index stop = in.jc[col + 1] < end ? in.jc[col + 1] : end;
            chunk.column[chunk.count] = col;
            chunk.start[chunk.count] = i;
            chunk.end[chunk.count] = stop;
            ++chunk.count;
            i = stop;
        }
        if (in.patternIr != nullptr)
            copy_slots(in.ir, in.patternIr, chunkStart, i);
        const TTileShape<Index> shape = ChooseTiles(in.numRows, in.numComponents, i - chunkStart,
                                                    static_cast<Index>(chunk.count), tp);
        sweep(in, chunk, shape);
    }
}

template <class Index>
inline void ResidualTiles(const TResidualInputs<Index> &in, Index first, Index end, Index firstColumn)
{
    ResidualTiles(PathSweep<Index>(FastestPath()), in, first, end, firstColumn);
}

} // namespace obs_kernels

#endif
