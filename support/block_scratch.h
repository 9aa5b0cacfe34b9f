// Scratch memory of a module's blocks, obtained from the heap by the driver
// (run_blocks, block_driver.h) together with its own arrays, for the single
// pass and the block path alike, and released on every path.
//
// How to use: give the record type a field `TScratch scratch;` and pass a plan
// to run_blocks:
//
//   TScratchPlan<TParams> plan = {blockBytes, sharedBytes, fill_shared, rows};
//   run_blocks(kModule, sharing, numThreads, numCols, numStored, jc, shared,
//              plan, thread_function, ThreadComputations [, reduce]);
//
//   blockBytes   each block with stored entries (and the single pass) gets an
//                area of its own of this many bytes (not zeroed) at
//                record->scratch.block; a block without entries gets null
//   sharedBytes  one area of this many bytes for all blocks, at
//                record->scratch.shared (for instance a row-major copy of A)
//   fill_shared  void fill_shared(const TParams &shared, void *area, size_t
//                rowBegin, size_t rowEnd): fills rows rowBegin .. rowEnd-1
//                of the shared area, which has `rows` rows in all (so parts
//                of it can be filled side by side); may be null. The area is
//                filled once, after every area is obtained: by the calling
//                thread before any block starts, or where it is large, by
//                every thread in parts as it starts, each thread waiting for
//                all parts before it computes (block_driver.h)
//
// Areas are 64-byte aligned, and block areas do not share cache lines. With
// sizes 0 nothing is obtained (the fields stay null); with no stored entry no
// area is obtained at all. If an area cannot be obtained, everything obtained
// so far is released and "<module>:outOfMemory" ends the call before any
// block starts. After a failed join the areas are kept with the driver's
// arrays (a worker that could not be joined may still use them).
#ifndef OBS_BLOCK_SCRATCH_H
#define OBS_BLOCK_SCRATCH_H

#include <cstddef>

// A block's scratch, in its record.
struct TScratch {
    void *block;
    const void *shared;
};

template <class TParams>
struct TScratchPlan {
    std::size_t blockBytes;
    std::size_t sharedBytes;
    void (*fillShared)(const TParams &shared, void *area, std::size_t rowBegin, std::size_t rowEnd);
    std::size_t fillRows;
};

// The areas of one call: `blockCount` block areas of `blockBytes` in one
// allocation, and the shared area in another (each obtained only when its size
// and count are not 0).
struct TScratchAreas {
    void *blockAllocation;
    void *sharedAllocation;
    char *blocks;
    std::size_t blockStride;
    void *shared;
};

// Obtains the areas; false (and nothing held) when one cannot be obtained.
bool obtain_scratch(TScratchAreas &areas, std::size_t blockCount, std::size_t blockBytes,
                    std::size_t sharedBytes);
// The index-th block area (null when blocks have none).
void *block_area(const TScratchAreas &areas, std::size_t index);
void release_scratch(TScratchAreas &areas);

#endif
