/*
 * Replaces calloc, malloc and free so that the allocations made by one module's code can be
 * counted, failed and tracked. The caller's return address decides the path: inside the watched
 * range an allocation goes through watched_allocation, otherwise straight to the C library. The
 * range is set first from an address in the module, then a failure is armed relative to the
 * running count; blocks still held can be counted or released afterwards. free searches the slots
 * whoever calls it, so a tracked block may be released by other code.
 */
#include "fault_alloc.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The C library's allocator under its own names, so that forwarding needs no
// symbol lookup (which may itself allocate).
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *p);

namespace {

std::atomic<uintptr_t> watchedBegin{0};
std::atomic<uintptr_t> watchedEnd{0};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};

// The blocks handed to the watched module and not yet freed.
constexpr int kSlots = 64;
std::mutex slotsMutex;
void *slots[kSlots];
std::atomic<int> slotsUsed{0};
std::atomic<long> untracked{0};

bool from_watched(const void *caller)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    return a >= watchedBegin.load() && a < watchedEnd.load();
}

struct Range {
    uintptr_t base, begin, end;
};

int find_segments(dl_phdr_info *info, size_t, void *data)
{
    Range *range = static_cast<Range *>(data);
    // A shared object linked from address 0 has its load offset equal to its mapped base; without
    // a match the range stays empty and nothing is watched.
    if (info->dlpi_addr != range->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X))
            continue;
        const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        if (range->begin == 0 || begin < range->begin)
            range->begin = begin;
        if (begin + ph.p_memsz > range->end)
            range->end = begin + ph.p_memsz;
    }
    return 1;
}

} // namespace

namespace faults {

void watch_allocations_of(const void *anchor)
{
    Range range{0, 0, 0};
    Dl_info info;
    if (anchor != nullptr && dladdr(anchor, &info) != 0) {
        range.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
        dl_iterate_phdr(find_segments, &range);
    }
    // An end of 0 empties the range, so the new begin is never paired with the old end.
    watchedEnd = 0;
    watchedBegin = range.begin;
    watchedEnd = range.end;
}

// With 10 allocations counted, k = 3 stores 13, so the third one from now fails; zero or less
// disarms.
void fail_allocation_at(long k) { failAt = k <= 0 ? 0 : allocations.load() + k; }
long module_allocations() { return allocations.load(); }
long module_blocks_outstanding() { return slotsUsed.load() + untracked.load(); }

long release_module_blocks()
{
    std::lock_guard<std::mutex> lock(slotsMutex);
    long released = 0;
    for (void *&p : slots)
        if (p != nullptr) {
            // Calling free here would lock slotsMutex a second time and deadlock.
            __libc_free(p);
            p = nullptr;
            --slotsUsed;
            ++released;
        }
    return released;
}

} // namespace faults

namespace {

// One allocation of the watched module: counted, made to fail when it is the
// k-th, and tracked until freed.
template <class Allocate>
void *watched_allocation(Allocate allocate)
{
    const long k = ++allocations;
    if (failAt.load() != 0 && k == failAt.load()) {
        // Disarmed after one failure; the failed request stays counted.
        failAt = 0;
        errno = ENOMEM;
        return nullptr;
    }
    void *p = allocate();
    if (p != nullptr) {
        std::lock_guard<std::mutex> lock(slotsMutex);
        int i = 0;
        while (i < kSlots && slots[i] != nullptr)
            ++i;
        if (i < kSlots) {
            slots[i] = p;
            ++slotsUsed;
        } else {
            ++untracked; // more live blocks than slots: reported as outstanding for good
        }
    }
    return p;
}

} // namespace

extern "C" void *calloc(size_t count, size_t size)
{
    // The return address must be taken here, since a helper would see this function as its caller.
    if (!from_watched(__builtin_return_address(0)))
        return __libc_calloc(count, size);
    return watched_allocation([&] { return __libc_calloc(count, size); });
}

extern "C" void *malloc(size_t size)
{
    if (!from_watched(__builtin_return_address(0)))
        return __libc_malloc(size);
    return watched_allocation([&] { return __libc_malloc(size); });
}

extern "C" void free(void *p)
{
    if (p != nullptr && slotsUsed.load() > 0) {
        std::lock_guard<std::mutex> lock(slotsMutex);
        for (int i = 0; i < kSlots; ++i)
            if (slots[i] == p) {
                slots[i] = nullptr;
                --slotsUsed;
                break;
            }
    }
    // Freed only after its slot is cleared: another thread could get the same address at once and
    // record it.
    __libc_free(p);
}
