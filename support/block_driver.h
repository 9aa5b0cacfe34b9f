// Column-block parallel driver of the residual modules: the split of the
// columns into blocks (or pieces) and the worker threads that compute them.
// (The thread count is decoded and checked with the other arguments,
// arguments.h.)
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

// How a call's work is shared among its threads.
enum TSharing {
    // numThreads fixed blocks of whole columns, block b on thread b: for
    // results whose values depend on the split (a sum per block).
    kBlocks,
    // Pieces of whole columns of about equal entry counts (piece_range,
    // column_walk.h), each taken by whichever thread is free: for results
    // that are the same however the columns are shared, so that a slow
    // processor holds up one small piece rather than a whole block.
    kPieces
};

// Where a shared area of at least this many bytes is filled (a row-major
// copy of A, say), its rows are filled in parts by every thread as it starts,
// not by the calling thread alone before any starts.
const size_t kParallelFillBytes = size_t(1) << 20;
const size_t kFillPartBytes = size_t(256) << 10;
const int32_t kMaxFillParts = 64;

// What the threads of a call on the block path share beside their records:
// the pieces (kPieces) and the parts of the shared area's fill, each handed
// out by an atomic counter (the compiler's builtins: nothing of the C++
// runtime library enters the modules). A thread first takes fill parts until
// none is left, and waits until every part is done; then it takes pieces
// until none is left, claiming one block area with its first non-empty
// piece (so no more areas are used than threads or pieces), or computes its
// block. No thread waits for a part that no running thread has
// taken, so a failed creation cannot leave one waiting.
template <class TParams>
struct TCallQueue {
    const mwIndex *jc;
    mwIndex numCols;
    mwIndex numStored;
    int32_t numPieces; // 0: fixed blocks
    int32_t next;
    int32_t nextArea;
    TScratchAreas areas;
    // Copies of the caller's: a worker whose join failed may outlive the call.
    TParams shared;
    TScratchPlan<TParams> plan;
    int32_t fillParts; // 0: filled by the calling thread before any thread starts
    int32_t nextPart;
    int32_t partsDone;
};

template <class TParams>
struct TWorker {
    TCallQueue<TParams> *queue;
    TParams *record;
    void *(*threadFunction)(void *);
};

// Gives the processor to another thread while this one waits.
void yield_processor();

template <class TParams>
void fill_parts(TCallQueue<TParams> &queue)
{
    const size_t rows = queue.plan.fillRows, parts = static_cast<size_t>(queue.fillParts);
    if (parts == 0)
        return;
    for (;;) {
        const int32_t part = __atomic_fetch_add(&queue.nextPart, 1, __ATOMIC_RELAXED);
        if (part >= queue.fillParts)
            break;
        const size_t p = static_cast<size_t>(part);
        queue.plan.fillShared(queue.shared, queue.areas.shared, even_share(rows, p, parts),
                              even_share(rows, p + 1, parts));
        __atomic_fetch_add(&queue.partsDone, 1, __ATOMIC_RELEASE);
    }
    while (__atomic_load_n(&queue.partsDone, __ATOMIC_ACQUIRE) < queue.fillParts)
        yield_processor();
}

// Takes pieces until none is left, computing each with run(record) after
// setting the record's range and scratch.
template <class TParams, class Run>
void take_pieces(TCallQueue<TParams> &queue, TParams &record, Run run)
{
    void *area = nullptr;
    for (;;) {
        const int32_t piece = __atomic_fetch_add(&queue.next, 1, __ATOMIC_RELAXED);
        if (piece >= queue.numPieces)
            return;
        const TBlockRange<mwIndex> r =
            piece_range(queue.jc, queue.numCols, queue.numStored, static_cast<mwIndex>(piece),
                        static_cast<mwIndex>(queue.numPieces));
        if (r.numEntries == 0)
            continue;
        if (area == nullptr)
            area = block_area(queue.areas,
                              static_cast<size_t>(__atomic_fetch_add(&queue.nextArea, 1, __ATOMIC_RELAXED)));
        record.firstColumn = r.firstColumn;
        record.firstEntry = r.firstEntry;
        record.numEntries = r.numEntries;
        record.scratch = TScratch{area, queue.areas.shared};
        run(&record);
    }
}

// A worker: its fill parts, then the module's thread entry on its block, or
// once per piece (so each piece is computed as a block would be, in the
// calling thread's rounding mode).
template <class TParams>
void *block_worker(void *arg)
{
    TWorker<TParams> *worker = static_cast<TWorker<TParams> *>(arg);
    fill_parts(*worker->queue);
    if (worker->queue->numPieces > 0)
        take_pieces(*worker->queue, *worker->record, worker->threadFunction);
    else
        worker->threadFunction(worker->record);
    return nullptr;
}

// The fill parts of a shared area of `bytes` over `rows` rows on numThreads
// threads: none below kParallelFillBytes (the calling thread fills it), else
// two per thread, of at least kFillPartBytes, at most kMaxFillParts and rows.
inline int32_t fill_part_count(size_t bytes, size_t rows, int32_t numThreads)
{
    if (bytes < kParallelFillBytes || numThreads < 2)
        return 0;
    size_t parts = bytes / kFillPartBytes;
    if (parts > 2 * static_cast<size_t>(numThreads))
        parts = 2 * static_cast<size_t>(numThreads);
    if (parts > static_cast<size_t>(kMaxFillParts))
        parts = static_cast<size_t>(kMaxFillParts);
    if (parts > rows)
        parts = rows;
    return static_cast<int32_t>(parts);
}

// The driver's first array: the thread handles, then each worker's argument
// and the queue, in one allocation.
template <class TParams>
struct THandleArray {
    static size_t round(size_t bytes) { return (bytes + 15) / 16 * 16; }
    static size_t bytes(size_t count)
    {
        return round((count + 1) * sizeof(pthread_t)) + round((count + 1) * sizeof(TWorker<TParams>)) +
               sizeof(TCallQueue<TParams>);
    }
    static TWorker<TParams> *workers(pthread_t *handles, size_t count)
    {
        return reinterpret_cast<TWorker<TParams> *>(reinterpret_cast<char *>(handles) +
                                                    round((count + 1) * sizeof(pthread_t)));
    }
    static TCallQueue<TParams> *queue(pthread_t *handles, size_t count)
    {
        return reinterpret_cast<TCallQueue<TParams> *>(reinterpret_cast<char *>(workers(handles, count)) +
                                                       round((count + 1) * sizeof(TWorker<TParams>)));
    }
};

// Runs ThreadComputations over the call's columns on numThreads threads, with
// the scratch areas of `plan` (block_scratch.h). With kBlocks, all blocks but
// the last hold columnsPerBlock = floor(numCols / numThreads) columns; the
// last takes the rest. Worked example, numCols = 10, numThreads = 3:
//
//   block  columns  runs on
//   0      0-2      new thread
//   1      3-5      new thread
//   2      6-9      calling thread
//
// With kPieces the same threads start in the same order, and each of them and
// then the calling thread take pieces (piece_count, piece_range) until none
// is left; a piece is computed as a block of its columns would be.
//
// numThreads = 1 is the single pass: one block of every column on the calling
// thread, no thread started and none of the driver's own arrays obtained.
//
// Every record starts as a copy of `shared` (the fields equal in every block);
// the driver sets firstColumn, firstEntry, numEntries and scratch. In order:
// the driver's arrays are obtained, every record is filled, the scratch areas
// are obtained and the shared one filled on the calling thread, threads start
// in block order, the calling thread computes its block (or takes pieces),
// the workers are joined in block order. Then reduce(records, numThreads,
// failedJoins) reads the records, and only after it the arrays and areas are
// released. With numThreads < 1 no block is formed and reduce sees no record.
//
// The stored entries' row indices of the result (the records' ErrIr; the
// spare slots are copy_pattern's) are copied in parallel: each block's or
// piece's ThreadComputations copies its own slots. Whatever happens, the
// pattern is complete when the driver returns: with numThreads < 1 or when
// scratch memory cannot be obtained the calling thread copies every slot,
// after a failed join it copies that block's slots itself (kPieces: every
// slot, once all threads are joined; the same values), and before a failed
// thread creation ends the call it copies the slots of the blocks not started
// (kPieces: of the pieces no thread took, which it first takes all away).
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
void run_blocks(const char *module, TSharing sharing, int32_t numThreads, mwSize numCols, mwIndex numStored,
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
        singlePass ? nullptr : static_cast<pthread_t *>(std::calloc(THandleArray<TParams>::bytes(count), 1));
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
    size_t withEntries = arrays ? fill_records(records, shared, numThreads, numCols, numStored, jc) : 0;
    // The threads' shared state, on the block path with at least one worker.
    TCallQueue<TParams> *queue = nullptr;
    if (arrays && numThreads > 1) {
        queue = THandleArray<TParams>::queue(handles, count);
        *queue = TCallQueue<TParams>{jc, numCols, numStored, 0, 0, 0, areas, shared, plan, 0, 0, 0};
        if (sharing == kPieces) {
            // An area for each thread that can take a piece: none without
            // stored entries, as on the block path.
            queue->numPieces = piece_count(numThreads, numStored - jc[0], numCols);
            const size_t pieces = static_cast<size_t>(queue->numPieces);
            withEntries = numStored == jc[0] ? 0 : pieces < count ? pieces : count;
        }
    }
    if (!arrays || !obtain_scratch(areas, withEntries, plan.blockBytes, plan.sharedBytes)) {
        release();
        copy_rows(shared, 0, numStored);
        raise_out_of_memory(module);
        return;
    }
    if (numThreads < 1)
        copy_rows(shared, 0, numStored);
    const bool fill = areas.shared != nullptr && plan.fillShared != nullptr;
    if (queue != nullptr) {
        queue->areas = areas;
        queue->fillParts = fill ? fill_part_count(plan.sharedBytes, plan.fillRows, numThreads) : 0;
    }
    if (fill && (queue == nullptr || queue->fillParts == 0))
        plan.fillShared(shared, areas.shared, 0, plan.fillRows);
    const bool pieces = queue != nullptr && queue->numPieces > 0;
    size_t area = 0;
    if (!pieces)
        for (int32_t b = 0; b < numThreads; ++b)
            if (records[b].numEntries > 0)
                records[b].scratch = TScratch{block_area(areas, area++), areas.shared};

    const int32_t last = numThreads - 1;
    TWorker<TParams> *workers = queue != nullptr ? THandleArray<TParams>::workers(handles, count) : nullptr;
    for (int32_t b = 0; b < last; ++b) {
        workers[b] = TWorker<TParams>{queue, &records[b], threadFunction};
        if (pthread_create(&handles[b], nullptr, block_worker<TParams>, &workers[b]) != 0) {
            if (!pieces) {
                copy_rows(shared, records[b].firstEntry, numStored);
            } else {
                // The pieces no worker has taken yet are taken away from them
                // all at once; those (one run of slots to the end) get their
                // row indices here, the taken ones from the workers.
                const int32_t untaken = __atomic_exchange_n(&queue->next, queue->numPieces, __ATOMIC_RELAXED);
                if (untaken < queue->numPieces)
                    copy_rows(shared,
                              piece_range(jc, numCols, numStored, static_cast<mwIndex>(untaken),
                                          static_cast<mwIndex>(queue->numPieces))
                                  .firstEntry,
                              numStored);
            }
            if (join_blocks(handles, b) == 0)
                release();
            mexErrMsgTxt("Error creating thread.");
            return;
        }
    }
    if (last >= 0) {
        if (queue != nullptr)
            fill_parts(*queue);
        if (pieces)
            take_pieces(*queue, records[last], computations);
        else
            computations(&records[last]);
    }
    int32_t failedJoins = 0;
    for (int32_t b = 0; b < last; ++b)
        if (!join_block(handles[b])) {
            ++failedJoins;
            if (!pieces)
                copy_rows(shared, records[b].firstEntry, records[b].firstEntry + records[b].numEntries);
        }
    // Which pieces a thread whose join failed had taken is not known.
    if (pieces && failedJoins > 0)
        copy_rows(shared, 0, numStored);

    reduce(static_cast<const TParams *>(records), numThreads, failedJoins);
    if (failedJoins == 0)
        release();
}

// The driver for modules without a reduction.
template <class TParams>
void run_blocks(const char *module, TSharing sharing, int32_t numThreads, mwSize numCols, mwIndex numStored,
                const mwIndex *jc, const TParams &shared, const TScratchPlan<TParams> &plan,
                void *(*threadFunction)(void *), void (*computations)(TParams *))
{
    run_blocks(module, sharing, numThreads, numCols, numStored, jc, shared, plan, threadFunction, computations,
               [](const TParams *, int32_t, int32_t) {});
}

#endif
