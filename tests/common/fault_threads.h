// Fault injection for the POSIX thread calls of the modules: on Linux the test
// binary defines pthread_create and pthread_join itself, so the modules'
// references bind here; each forwards to the real function unless a failure
// is armed. On 32-bit Windows the stand-in pthreadGCE2.dll counts and fails;
// on 64-bit Windows the module's own threads library, at its imports.
#ifndef OBS_FAULT_THREADS_H
#define OBS_FAULT_THREADS_H

namespace faults {

// The module holding `anchor` (its gateway's address) takes part in the counts
// and failures below. Needed on 64-bit Windows only, where each module file
// has its own threads library; elsewhere nothing to do.
#if defined(_WIN64)
void watch_threads_of(const void *anchor);
#else
inline void watch_threads_of(const void *) {}
#endif

// Make the k-th pthread_create from now on (1-based) fail with EAGAIN; 0 disarms.
void fail_thread_creation_at(long k);
// Make the k-th pthread_join from now on report failure (after really joining,
// so that no thread is left); 0 disarms.
void fail_thread_join_at(long k);
// While on, every pthread_join reports failure (after really joining).
void fail_every_thread_join(bool on);
long thread_creations();
long thread_joins();

} // namespace faults

#endif
