// Fault injection for the scratch memory of a module: the test binary defines
// calloc, malloc and free itself (forwarding to the C library's own allocator), so the
// module's references bind here. Only the calls made from the code of one
// watched module file are counted, and the k-th of them can be made to fail.
// Linked only into builds without a sanitizer, whose runtimes own calloc.
#ifndef OBS_FAULT_ALLOC_H
#define OBS_FAULT_ALLOC_H

namespace faults {

// Watch the module file that holds `anchor` (an address of its code, for
// instance its mexFunction); null stops watching.
void watch_allocations_of(const void *anchor);
// Make the k-th calloc or malloc from the watched module from now on (1-based) return
// null; 0 disarms.
void fail_allocation_at(long k);
// callocs and mallocs made by the watched module so far.
long module_allocations();
// Blocks the watched module obtained that nobody has freed yet.
long module_blocks_outstanding();
// Frees the watched module's outstanding blocks (those a call kept on
// purpose); returns how many there were.
long release_module_blocks();

} // namespace faults

#endif
