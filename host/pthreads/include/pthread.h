/* POSIX threads of the stand-in host's Windows build: the part of the thread
 * interface the modules use, served by our own pthreadGCE2.dll over the Win32
 * thread API. Functions use the platform's default (cdecl) convention and are
 * imported by their plain names. */
#ifndef OBS_STANDIN_PTHREAD_H
#define OBS_STANDIN_PTHREAD_H

#ifdef __cplusplus
extern "C" {
#endif

/* A thread handle, passed by value: p is the library's record of one started
 * thread, valid until the thread is joined; x is a reuse count (always 0
 * here). Two words, the handle layout of the threads library the modules are
 * deployed with, so that modules built against this header call it alike. */
typedef struct {
    struct standin_pthread *p;
    unsigned int x;
} pthread_t;

/* Thread attributes: only null (default attributes) is supported. */
typedef struct standin_pthread_attr *pthread_attr_t;

/* Starts start(arg) on a new thread and stores its handle in *thread.
 * Returns 0, or EAGAIN when no thread could be started, EINVAL for non-null
 * attributes. */
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg);

/* Waits for the thread to end, stores its result in *result unless result is
 * null, and releases the handle. Returns 0, or ESRCH for a handle that holds
 * no thread. */
int pthread_join(pthread_t thread, void **result);

#ifdef __cplusplus
}
#endif

#endif
