/*
 * Each wrapper counts its call before anything else, and that number decides whether the caller
 * gets the real function's result or an injected error code.
 */
#include "fault_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include "call_faults.h"

namespace {

TCallFaults creations, joins;

using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
using JoinFn = int (*)(pthread_t, void **);

template <class Fn>
Fn next_symbol(const char *name)
{
    // RTLD_NEXT searches only the objects after this one; a default lookup could return the
    // wrapper itself and recurse without end.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace faults {
void fail_thread_creation_at(long k) { creations.fail_at(k); }
void fail_thread_join_at(long k) { joins.fail_at(k); }
void fail_every_thread_join(bool on) { joins.failEvery = on; }
long thread_creations() { return creations.calls.load(); }
long thread_joins() { return joins.calls.load(); }
} // namespace faults

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *arg)
{
    static const CreateFn real = next_symbol<CreateFn>("pthread_create");
    // An injected failure starts no thread and leaves *thread unwritten.
    if (creations.fails(creations.count()))
        return EAGAIN;
    return real(thread, attr, start, arg);
}

extern "C" int pthread_join(pthread_t thread, void **result)
{
    static const JoinFn real = next_symbol<JoinFn>("pthread_join");
    // Numbered before the wait, so k follows the order of calls, not of thread exits.
    const long k = joins.count();
    const int rc = real(thread, result);
    // A genuine join error takes precedence over the injected ESRCH.
    if (joins.fails(k))
        return rc != 0 ? rc : ESRCH;
    return rc;
}
