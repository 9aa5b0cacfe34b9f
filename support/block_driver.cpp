// Join handling and the out-of-memory error of the column-block driver.
#include "block_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host_optional.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

// A failed join is printed and reported as false instead of ending the call, so join_blocks still
// gets to the remaining handles.
bool join_block(pthread_t handle)
{
    if (pthread_join(handle, nullptr) == 0)
        return true;
    mexPrintf("Error joining thread\n");
    return false;
}

int32_t join_blocks(pthread_t *handles, int32_t count)
{
    int32_t failed = 0;
    for (int32_t b = 0; b < count; ++b)
        if (!join_block(handles[b]))
            ++failed;
    return failed;
}

void yield_processor()
{
#if defined(_WIN32)
    SwitchToThread();
#elif defined(__linux__)
    sched_yield();
#endif
}

void raise_out_of_memory(const char *module)
{
    // The binding's classify recognises the ":outOfMemory" ending and turns it into MemoryError,
    // so the module name must be short enough for the ending to fit in the buffer.
    char identifier[96];
    std::snprintf(identifier, sizeof identifier, "%s:outOfMemory", module);
    optional_error(identifier,
                   "Out of memory: the scratch arrays of the worker threads could not be obtained.");
}

int64_t max_worker_threads()
{
#if defined(_WIN32)
    return sizeof(void *) == 4 ? int64_t{1} << 16 : int64_t{1} << 24;
#elif defined(__linux__)
    // Plain system calls: nothing is allocated, so the scratch accounting of
    // the call stays the driver's own.
    const int file = open("/proc/sys/vm/max_map_count", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return INT32_MAX;
    char text[24];
    const ssize_t length = read(file, text, sizeof text);
    close(file);
    int64_t mappings = 0;
    ssize_t i = 0;
    // The text has no terminating null, so length bounds the scan; a failed read gives -1 and
    // leaves i at 0. Stopping once the value passes INT32_MAX keeps the 64-bit product from
    // overflowing. A setting of 65530 yields 32766.
    for (; i < length && text[i] >= '0' && text[i] <= '9' && mappings <= INT32_MAX; ++i)
        mappings = mappings * 10 + (text[i] - '0');
    // One past half, for the kernel's own counting at the limit.
    return i > 0 && mappings <= INT32_MAX ? mappings / 2 + 1 : INT32_MAX;
#else
    return INT32_MAX;
#endif
}

namespace {

const std::size_t kAreaAlignment = 64;

// Rounds up to a multiple of 64: 100 becomes 128, while 64 stays 64.
std::size_t round_up(std::size_t bytes)
{
    return (bytes + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment;
}

// Moves the address forward by at most 63 bytes, which the extra kAreaAlignment bytes of each
// allocation cover. The result must not be passed to free.
char *aligned(void *allocation)
{
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(allocation);
    return reinterpret_cast<char *>((a + kAreaAlignment - 1) / kAreaAlignment * kAreaAlignment);
}

} // namespace

// Overwrites areas without freeing them, so areas still held must be released first. A size of
// zero leaves its pointers null and still succeeds; on failure nothing stays allocated.
bool obtain_scratch(TScratchAreas &areas, std::size_t blockCount, std::size_t blockBytes,
                    std::size_t sharedBytes)
{
    areas = TScratchAreas{nullptr, nullptr, nullptr, 0, nullptr};
    // Half the size_t range leaves room for the rounding and the alignment bytes to be added
    // without wrapping.
    const std::size_t limit = static_cast<std::size_t>(-1) / 2;
    if (blockCount > 0 && blockBytes > 0) {
        if (blockBytes > limit)
            return false;
        areas.blockStride = round_up(blockBytes);
        // Dividing the limit avoids computing a product that could overflow.
        if (blockCount > (limit - kAreaAlignment) / areas.blockStride)
            return false;
        areas.blockAllocation = std::malloc(blockCount * areas.blockStride + kAreaAlignment);
        if (areas.blockAllocation == nullptr)
            return false;
        areas.blocks = aligned(areas.blockAllocation);
    }
    if (blockCount > 0 && sharedBytes > 0) {
        if (sharedBytes <= limit)
            areas.sharedAllocation = std::malloc(sharedBytes + kAreaAlignment);
        // An oversized request also arrives here with a null pointer, so both failures free the
        // block areas already obtained.
        if (areas.sharedAllocation == nullptr) {
            release_scratch(areas);
            return false;
        }
        areas.shared = aligned(areas.sharedAllocation);
    }
    return true;
}

// The index is not checked against the block count.
void *block_area(const TScratchAreas &areas, std::size_t index)
{
    return areas.blocks == nullptr ? nullptr : areas.blocks + index * areas.blockStride;
}

void release_scratch(TScratchAreas &areas)
{
    std::free(areas.blockAllocation);
    std::free(areas.sharedAllocation);
    // Clearing the pointers makes a repeated release harmless.
    areas = TScratchAreas{nullptr, nullptr, nullptr, 0, nullptr};
}
