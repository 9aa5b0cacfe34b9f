// Fault injection for the modules' thread calls on Windows: the modules import
// pthread_create and pthread_join from the stand-in pthreadGCE2.dll, so the
// counts and failures come from that library's own controls.
#include "fault_threads.h"

#include "standin_pthreads.h"

namespace faults {
void fail_thread_creation_at(long k) { standin_pthread_fail_create_at(k); }
void fail_thread_join_at(long k) { standin_pthread_fail_join_at(k); }
void fail_every_thread_join(bool on) { standin_pthread_fail_every_join(on ? 1 : 0); }
long thread_creations() { return standin_pthread_creations(); }
long thread_joins() { return standin_pthread_joins(); }
} // namespace faults
