#include "fault_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<long> creations{0};
std::atomic<long> joins{0};
std::atomic<long> failCreateAt{0};
std::atomic<long> failJoinAt{0};
std::atomic<bool> failEveryJoin{false};

using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
using JoinFn = int (*)(pthread_t, void **);

template <class Fn>
Fn next_symbol(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace faults {
void fail_thread_creation_at(long k) { failCreateAt = k <= 0 ? 0 : creations.load() + k; }
void fail_thread_join_at(long k) { failJoinAt = k <= 0 ? 0 : joins.load() + k; }
void fail_every_thread_join(bool on) { failEveryJoin = on; }
long thread_creations() { return creations.load(); }
long thread_joins() { return joins.load(); }
} // namespace faults

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *arg)
{
    static const CreateFn real = next_symbol<CreateFn>("pthread_create");
    const long k = ++creations;
    if (failCreateAt.load() != 0 && k == failCreateAt.load()) {
        failCreateAt = 0;
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

extern "C" int pthread_join(pthread_t thread, void **result)
{
    static const JoinFn real = next_symbol<JoinFn>("pthread_join");
    const long k = ++joins;
    const int rc = real(thread, result);
    if (failEveryJoin.load())
        return rc != 0 ? rc : ESRCH;
    if (failJoinAt.load() != 0 && k == failJoinAt.load()) {
        failJoinAt = 0;
        return rc != 0 ? rc : ESRCH;
    }
    return rc;
}
