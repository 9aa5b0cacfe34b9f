// Huge pages for a large result array, asked of the system by the host
// adapters that make the result themselves (the Octave and Python entries).
#ifndef OBS_SUPPORT_HUGE_PAGES_H
#define OBS_SUPPORT_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Large result arrays are written once, right after they are made: asking for
// huge pages (where the system leaves that to the program) replaces hundreds
// of page faults per megabyte by one per 2 MB, the bulk of a call's time
// beside the arithmetic. Only whole huge pages inside the array are marked.
inline void advise_huge_pages(void *p, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const std::size_t huge = std::size_t(2) << 20;
    if (bytes < 2 * huge)
        return;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

#endif
