/* Test controls of the stand-in pthreadGCE2.dll: counts of the thread calls
 * made through it and failures on request, so that the tests can reach the
 * modules' thread error paths on Windows, where the modules import the thread
 * functions from this library rather than binding to the test program's. */
#ifndef OBS_STANDIN_PTHREADS_H
#define OBS_STANDIN_PTHREADS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Make the k-th pthread_create from now on (1-based) fail with EAGAIN without
 * starting a thread; 0 disarms. */
void standin_pthread_fail_create_at(long k);
/* Make the k-th pthread_join from now on report ESRCH, after really joining
 * so that no thread is left behind; 0 disarms. */
void standin_pthread_fail_join_at(long k);
/* While on (non-zero), every pthread_join reports ESRCH, after really joining. */
void standin_pthread_fail_every_join(int on);
/* pthread_create and pthread_join calls so far. */
long standin_pthread_creations(void);
long standin_pthread_joins(void);

#ifdef __cplusplus
}
#endif

#endif
