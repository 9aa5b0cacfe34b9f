// POSIX threads over Win32 threads: pthread_create and pthread_join. On
// 32-bit Windows this is the stand-in pthreadGCE2.dll, with the test controls
// of standin_pthreads.h; on 64-bit Windows (OBS_PTHREADS_STATIC) a static
// library linked into each module, without them: the tests count and fail its
// _beginthreadex and WaitForSingleObject calls at the module's imports.
#include "pthread.h"

#include <windows.h>
#include <process.h>

#include <cerrno>
#include <cstdlib>

#if !defined(OBS_PTHREADS_STATIC)
#include "call_faults.h"
#include "standin_pthreads.h"
#endif

struct standin_pthread {
    HANDLE handle;
    void *(*start)(void *);
    void *arg;
    void *result;
};

namespace {

#if !defined(OBS_PTHREADS_STATIC)
TCallFaults creations, joins;
#endif

// Entry of every started thread. The caller's code may use SSE with aligned
// stack slots, and 32-bit Windows gives a new thread a stack aligned to 4
// bytes only (64-bit Windows aligns it to 16 bytes already).
__attribute__((force_align_arg_pointer)) unsigned __stdcall trampoline(void *p)
{
    standin_pthread *t = static_cast<standin_pthread *>(p);
    t->result = t->start(t->arg);
    return 0;
}

} // namespace

extern "C" {

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
#if !defined(OBS_PTHREADS_STATIC)
    if (creations.fails(creations.count()))
        return EAGAIN;
#endif
    if (attr != nullptr)
        return EINVAL;
    standin_pthread *t = static_cast<standin_pthread *>(std::calloc(1, sizeof(standin_pthread)));
    if (t == nullptr)
        return EAGAIN;
    t->start = start;
    t->arg = arg;
    // _beginthreadex rather than CreateThread: the thread may use the C runtime.
    const uintptr_t h = _beginthreadex(nullptr, 0, trampoline, t, 0, nullptr);
    if (h == 0) {
        std::free(t);
        return EAGAIN;
    }
    t->handle = reinterpret_cast<HANDLE>(h);
    thread->p = t;
    thread->x = 0;
    return 0;
}

int pthread_join(pthread_t thread, void **result)
{
#if !defined(OBS_PTHREADS_STATIC)
    const long k = joins.count();
#endif
    standin_pthread *t = thread.p;
    if (t == nullptr)
        return ESRCH;
    // A wait that fails leaves the thread possibly running, and it may still
    // write its record: the record and the handle are kept.
    if (WaitForSingleObject(t->handle, INFINITE) != WAIT_OBJECT_0)
        return EINVAL;
    CloseHandle(t->handle);
    if (result != nullptr)
        *result = t->result;
    std::free(t);
#if !defined(OBS_PTHREADS_STATIC)
    if (joins.fails(k))
        return ESRCH;
#endif
    return 0;
}

#if !defined(OBS_PTHREADS_STATIC)
void standin_pthread_fail_create_at(long k) { creations.fail_at(k); }
void standin_pthread_fail_join_at(long k) { joins.fail_at(k); }
void standin_pthread_fail_every_join(int on) { joins.failEvery = on != 0; }
long standin_pthread_creations(void) { return creations.calls.load(); }
long standin_pthread_joins(void) { return joins.calls.load(); }
#endif

} // extern "C"
