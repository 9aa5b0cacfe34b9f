// Fault injection for the POSIX thread calls of the modules: the test binary
// defines pthread_create and pthread_join itself, so the modules' references
// bind here; each forwards to the real function unless a failure is armed.
#ifndef OBS_FAULT_THREADS_H
#define OBS_FAULT_THREADS_H

namespace faults {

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
