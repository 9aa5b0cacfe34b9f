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

// Copies the row indices (or any index array) of slots first .. end-1.
template <class Index>
inline void copy_slots(const Index *from, Index *to, Index first, Index end)
{
    if (first < end)
        std::memcpy(to + first, from + first, static_cast<std::size_t>(end - first) * sizeof(Index));
}

#endif
