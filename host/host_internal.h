// Shared by the stand-in host libraries: the calling-thread check, the lock
// and thread identity they use, and the way a host error ends a call.
#ifndef OBS_STANDIN_HOST_INTERNAL_H
#define OBS_STANDIN_HOST_INTERNAL_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#include <thread>
#endif

namespace standin {

// Counts a host call made off the gateway's thread while a call is active.
void note_host_call();

// The compiler's runtime on 32-bit Windows has no std::mutex or std::thread
// (win32 thread model), so the host locks with a slim reader/writer lock and
// names threads by their Win32 thread id there.
#if defined(_WIN32)
class HostMutex {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
using ThreadId = DWORD;
inline ThreadId current_thread() { return GetCurrentThreadId(); }
#else
using HostMutex = std::mutex;
using ThreadId = std::thread::id;
inline ThreadId current_thread() { return std::this_thread::get_id(); }
#endif

// A host error: record_error keeps the identifier and message, end_call then
// ends the current gateway call with them (see standin_host.h for how). The
// two are separate so that a caller can release what it holds in between:
// on Windows end_call does not unwind the frames it leaves.
void record_error(const char *identifier, const char *message);
[[noreturn]] void end_call();

} // namespace standin

#endif
