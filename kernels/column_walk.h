// The column walk over stored entries and the column blocks of the driver,
// for any index type (the hosts' 32-bit signed, 32-bit unsigned, 64-bit
// signed and 64-bit unsigned integers). Pure computation: no host call, no
// allocation.
#ifndef OBS_COLUMN_WALK_H
#define OBS_COLUMN_WALK_H

#include <cstdint>
#include <cstring>

// Advances col to the column that holds slot i: while jc[col + 1] equals i the
// column is passed (it ends before slot i). Runs of empty columns go in one
// call; the test is for equality only, so the walk only moves forward.
template <class Index>
inline void walk_columns(const Index *jc, Index i, Index &col)
{
    while (jc[col + 1] == i)
        ++col;
}

// The columns and slots of block b of a split into blocks of columnsPerBlock
// columns, the last block (b == last) taking every column from its first one
// and every slot up to numStored.
template <class Index>
struct TBlockRange {
    Index firstColumn;
    Index firstEntry;
    Index numEntries;
};

template <class Index>
inline TBlockRange<Index> block_range(const Index *jc, Index numStored, Index columnsPerBlock,
                                      int32_t b, int32_t last)
{
    TBlockRange<Index> r;
    r.firstColumn = static_cast<Index>(b) * columnsPerBlock;
    r.firstEntry = jc[r.firstColumn];
    const Index end = b < last ? jc[r.firstColumn + columnsPerBlock] : numStored;
    r.numEntries = end - r.firstEntry;
    return r;
}

// The pieces that a call's entries are handed out in when every entry's value
// is independent of how the work is shared: numPieces runs of whole columns
// with about equal stored-entry counts. Piece p starts at the first column
// whose start slot reaches target(p) = jc[0] + floor(total * p / numPieces)
// (total = numStored - jc[0]) and ends where piece p + 1 starts; the last one
// ends at column numCols. So the pieces adjoin, cover every stored slot once,
// and a piece holds at most its share plus one column. A column with more
// than a share of the entries leaves the pieces after it empty. Worked
// example, jc = {0, 2, 3, 9, 10, 12}, 3 pieces (targets 0, 4, 8):
//
//   piece  columns  slots
//   0      0-2      0-8   (column 3 is the first to start at 4 or later)
//   1      -        -     (also starts at column 3: 8 is reached there too)
//   2      3-4      9-11
//
// floor(total * part / parts) for part <= parts, taken as (total / parts) *
// part + (total % parts) * part / parts: exact, never above total, and no
// product larger than total or parts^2 (so no wider integer is needed). The
// boundaries of an even split of total things into parts.
template <class Count>
inline Count even_share(Count total, Count part, Count parts)
{
    return total / parts * part + total % parts * part / parts;
}

template <class Index>
inline Index piece_column(const Index *jc, Index numCols, Index numStored, Index piece, Index numPieces)
{
    if (piece >= numPieces)
        return numCols;
    const Index target = jc[0] + even_share<Index>(numStored - jc[0], piece, numPieces);
    // The first column c in 0 .. numCols with jc[c] >= target (jc ascends).
    Index lo = 0, hi = numCols;
    while (lo < hi) {
        const Index mid = lo + (hi - lo) / 2;
        if (jc[mid] < target)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// How many pieces a call's entries are handed out in: about eight per
// thread, so that a thread slowed down holds up at most a small part, but at
// least kPieceEntries entries each (a piece costs an atomic increment and a
// search of jc, and starts its sweep afresh), no more than the columns, and
// at most kMaxPieces (which also keeps the products in piece_column small).
// At least one piece.
const int32_t kPieceEntries = 16384;
const int32_t kMaxPieces = 1024;

template <class Index>
inline int32_t piece_count(int32_t numThreads, Index numEntries, Index numCols)
{
    Index pieces = numThreads > kMaxPieces / 8 ? static_cast<Index>(kMaxPieces)
                                               : static_cast<Index>(8 * (numThreads > 0 ? numThreads : 0));
    if (numEntries / static_cast<Index>(kPieceEntries) < pieces)
        pieces = numEntries / static_cast<Index>(kPieceEntries);
    if (numCols < pieces)
        pieces = numCols;
    return pieces < 1 ? 1 : static_cast<int32_t>(pieces);
}

template <class Index>
inline TBlockRange<Index> piece_range(const Index *jc, Index numCols, Index numStored, Index piece,
                                      Index numPieces)
{
    TBlockRange<Index> r;
    r.firstColumn = piece_column(jc, numCols, numStored, piece, numPieces);
    const Index endColumn = piece_column(jc, numCols, numStored, piece + 1, numPieces);
    r.firstEntry = jc[r.firstColumn];
    r.numEntries = (endColumn < numCols ? jc[endColumn] : numStored) - r.firstEntry;
    return r;
}

// Copies the row indices (or any index array) of slots first .. end-1.
template <class Index>
inline void copy_slots(const Index *from, Index *to, Index first, Index end)
{
    if (first < end)
        std::memcpy(to + first, from + first, static_cast<std::size_t>(end - first) * sizeof(Index));
}

#endif
