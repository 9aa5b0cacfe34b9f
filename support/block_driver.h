// Column-block parallel driver of the residual modules: the split of the
// columns into blocks and the worker threads that compute them. (The thread
// count is decoded and checked with the other arguments, arguments.h.)
#ifndef OBS_BLOCK_DRIVER_H
#define OBS_BLOCK_DRIVER_H

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "block_scratch.h"
#include "column_walk.h"
#include "mex.h"

// Joins one worker; a failed join prints a warning and gives false.
bool join_block(pthread_t handle);

// Joins handles[0 .. count-1] in order; a failed join prints a warning and the
// remaining handles are still joined. Returns the number of failed joins.
int32_t join_blocks(pthread_t *handles, int32_t count);

// The result's row indices of slots first .. end-1 (the records' ErrIr),
// copied from X's where no block's computations copy them: the call ends
// before the blocks run, or a block's join failed (the same values).
template <class TParams>
inline void copy_rows(const TParams &shared, mwIndex first, mwIndex end)
{
    copy_slots<mwIndex>(shared.ir, shared.ErrIr, first, end);
}

// Fills records[0 .. numThreads-1] from `shared` with the block ranges;
// returns the number of blocks with stored entries.
template <class TParams>
size_t fill_records(TParams *records, const TParams &shared, int32_t numThreads, mwSize numCols,
                    mwIndex numStored, const mwIndex *jc)
{
    if (numThreads < 1)
        return 0;
    const mwIndex columnsPerBlock =
        static_cast<mwIndex>(std::floor(static_cast<double>(numCols) / static_cast<double>(numThreads)));
    size_t withEntries = 0;
    for (int32_t b = 0; b < numThreads; ++b) {
        TParams &record = records[b];
        record = shared;
        const TBlockRange<mwIndex> range = block_range(jc, numStored, columnsPerBlock, b, numThreads - 1);
        record.firstColumn = range.firstColumn;
        record.firstEntry = range.firstEntry;
        record.numEntries = range.numEntries;
        record.scratch = TScratch{nullptr, nullptr};
        if (range.numEntries > 0)
            ++withEntries;
    }
    return withEntries;
}

// Ends the call with "<module>:outOfMemory" for scratch arrays that could not
// be obtained.
void raise_out_of_memory(const char *module);

// An upper bound on the worker threads one call can hold at once (started and
// not yet joined), from what the system allows every process: a call with
// more blocks than this plus one can never start all of its threads.
//   Linux    each such thread keeps its stack and the guard page the threads
//            library puts below it: two mappings of their own, since their
//            protections differ (a stack cannot merge with the guard below it,
//            nor a guard with the stack above it, so no mapping holds two
//            stacks or two guards); a process holds at most vm.max_map_count
//            mappings, so at most half as many such threads; that file
//            unreadable: no bound
//   Windows  each such thread holds its handle, and a process at most 2^24
//            handles; on 32-bit each thread's stack is also at least one
//            64 KiB reservation of the 4 GiB address space
// Counts up to the bound are tried as before; a call beyond it, which could
// never succeed, is spared its per-block arrays and the threads it would
// start before the first creation failed.
int64_t max_worker_threads();

// Runs ThreadComputations over numThreads blocks of whole columns, with the
// scratch areas of `plan` (block_scratch.h). All blocks but the last hold
// columnsPerBlock = floor(numCols / numThreads) columns; the last takes the
// rest. Worked example, numCols = 10, numThreads = 3:
//
//   block  columns  runs on
//   0      0-2      new thread
//   1      3-5      new thread
//   2      6-9      calling thread
//
// numThreads = 1 is the single pass: one block of every column on the calling
// thread, no thread started and none of the driver's own arrays obtained.
//
// Every record starts as a copy of `shared` (the fields equal in every block);
// the driver sets firstColumn, firstEntry, numEntries and scratch. In order:
// the driver's arrays are obtained, every record is filled, the scratch areas
// are obtained and the shared one filled on the calling thread, threads start
// in block order, the last block runs on the calling thread, the workers are
// joined in block order. Then reduce(records, numThreads, failedJoins) reads
// the records, and only after it the arrays and areas are released. With
// numThreads < 1 no block is formed and reduce sees no record.
//
// The stored entries' row indices of the result (the records' ErrIr; the
// spare slots are copy_pattern's) are copied in parallel: each block's
// ThreadComputations copies its own slots. Whatever happens, the pattern is
// complete when the driver returns: with numThreads < 1 or when scratch
// memory cannot be obtained the calling thread copies every slot, after a
// failed join it copies that block's slots itself (the same values), and
// before a failed thread creation ends the call it copies the slots of the
// blocks not started.
//
// A failed join means that the block may not have finished, so its outputs
// cannot be trusted; the reduction is told how many joins failed. Its thread
// may then still be writing its record or using its scratch, so nothing is
// released: the call leaks the driver's two arrays of numThreads elements and
// the scratch areas rather than let a worker write into freed memory.
//
// A thread that cannot be created: the workers already started are joined and
// everything released (kept, as above, if one of those joins fails) before
// "Error creating thread." ends the call, so no thread outlives it. A count of
// workers beyond max_worker_threads() ends the call so at once, before
// anything is obtained and without starting a thread: the driver's arrays are
// in proportion to the threads that can start, not to any count asked for.
template <class TParams, class Reduce>
void run_blocks(const char *module, int32_t numThreads, mwSize numCols, mwIndex numStored,
                const mwIndex *jc, const TParams &shared, const TScratchPlan<TParams> &plan,
                void *(*threadFunction)(void *), void (*computations)(TParams *), Reduce reduce)
{
    // The single pass keeps its one record here; the block path obtains its
    // arrays of handles and records.
    const bool singlePass = numThreads == 1;
    if (numThreads > 1 && numThreads - 1 > max_worker_threads()) {
        copy_rows(shared, 0, numStored);
        mexErrMsgTxt("Error creating thread.");
        return;
    }
    const size_t count = numThreads > 0 ? static_cast<size_t>(numThreads) : 0;
    TParams singleRecord;
    pthread_t *handles =
        singlePass ? nullptr : static_cast<pthread_t *>(std::calloc(count + 1, sizeof(pthread_t)));
    TParams *records =
        singlePass ? &singleRecord : static_cast<TParams *>(std::calloc(count + 1, sizeof(TParams)));
    TScratchAreas areas = {nullptr, nullptr, nullptr, 0, nullptr};
    auto release = [&] {
        if (!singlePass) {
            std::free(handles);
            std::free(records);
        }
        release_scratch(areas);
    };

    const bool arrays = singlePass || (handles != nullptr && records != nullptr);
    const size_t withEntries = arrays ? fill_records(records, shared, numThreads, numCols, numStored, jc) : 0;
    if (!arrays || !obtain_scratch(areas, withEntries, plan.blockBytes, plan.sharedBytes)) {
        release();
        copy_rows(shared, 0, numStored);
        raise_out_of_memory(module);
        return;
    }
    if (numThreads < 1)
        copy_rows(shared, 0, numStored);
    if (areas.shared != nullptr && plan.fillShared != nullptr)
        plan.fillShared(shared, areas.shared);
    size_t area = 0;
    for (int32_t b = 0; b < numThreads; ++b)
        if (records[b].numEntries > 0)
            records[b].scratch = TScratch{block_area(areas, area++), areas.shared};

    const int32_t last = numThreads - 1;
    for (int32_t b = 0; b < last; ++b)
        if (pthread_create(&handles[b], nullptr, threadFunction, &records[b]) != 0) {
            copy_rows(shared, records[b].firstEntry, numStored);
            if (join_blocks(handles, b) == 0)
                release();
            mexErrMsgTxt("Error creating thread.");
            return;
        }
    if (last >= 0)
        computations(&records[last]);
    int32_t failedJoins = 0;
    for (int32_t b = 0; b < last; ++b)
        if (!join_block(handles[b])) {
            ++failedJoins;
            copy_rows(shared, records[b].firstEntry, records[b].firstEntry + records[b].numEntries);
        }

    reduce(static_cast<const TParams *>(records), numThreads, failedJoins);
    if (failedJoins == 0)
        release();
}

// The driver for modules without a reduction.
template <class TParams>
void run_blocks(const char *module, int32_t numThreads, mwSize numCols, mwIndex numStored,
                const mwIndex *jc, const TParams &shared, const TScratchPlan<TParams> &plan,
                void *(*threadFunction)(void *), void (*computations)(TParams *))
{
    run_blocks(module, numThreads, numCols, numStored, jc, shared, plan, threadFunction, computations,
               [](const TParams *, int32_t, int32_t) {});
}

#endif
