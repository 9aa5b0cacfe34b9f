// Fault injection for the modules' thread calls on 64-bit Windows, where each
// module file has the threads library linked in: its pthread_create starts a
// thread with msvcrt's _beginthreadex and its pthread_join waits with
// KERNEL32's WaitForSingleObject, both imported. watch_threads_of points those
// two import slots of a module at the functions below, which count the calls
// and fail them on request: a creation returns no thread; a join first really
// waits, so that no thread is left, then reports the wait as failed.
#include "fault_threads.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "call_faults.h"

namespace {

using BeginFn = uintptr_t(__cdecl *)(void *, unsigned, unsigned(__stdcall *)(void *), void *,
                                     unsigned, unsigned *);
using WaitFn = DWORD(WINAPI *)(HANDLE, DWORD);

TCallFaults creations, joins;

// The threads the watched modules started: a wait on any other handle (none
// is expected) passes through uncounted. A critical section, since the win32
// thread model's runtime has no std::mutex.
CRITICAL_SECTION startedLock;
std::vector<HANDLE> started;
const bool lockReady = [] {
    InitializeCriticalSection(&startedLock);
    return true;
}();

bool take_started(HANDLE h)
{
    EnterCriticalSection(&startedLock);
    const auto at = std::find(started.begin(), started.end(), h);
    const bool found = at != started.end();
    if (found)
        started.erase(at);
    LeaveCriticalSection(&startedLock);
    return found;
}

uintptr_t __cdecl counted_begin(void *security, unsigned stack, unsigned(__stdcall *start)(void *),
                                void *arg, unsigned flags, unsigned *id)
{
    if (creations.fails(creations.count()))
        return 0;
    const uintptr_t h = _beginthreadex(security, stack, start, arg, flags, id);
    if (h != 0) {
        EnterCriticalSection(&startedLock);
        started.push_back(reinterpret_cast<HANDLE>(h));
        LeaveCriticalSection(&startedLock);
    }
    return h;
}

DWORD WINAPI counted_wait(HANDLE h, DWORD milliseconds)
{
    const DWORD rc = WaitForSingleObject(h, milliseconds);
    if (!take_started(h))
        return rc;
    return joins.fails(joins.count()) ? WAIT_FAILED : rc;
}

// Points the module's import slots of the two functions at the counting ones.
void patch_imports(HMODULE module)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return;
    for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        const DWORD namesAt = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
        const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + namesAt);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char *name = reinterpret_cast<const char *>(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name);
            ULONG_PTR to = 0;
            if (std::strcmp(name, "_beginthreadex") == 0)
                to = reinterpret_cast<ULONG_PTR>(&counted_begin);
            else if (std::strcmp(name, "WaitForSingleObject") == 0)
                to = reinterpret_cast<ULONG_PTR>(&counted_wait);
            if (to == 0 || slots->u1.Function == to)
                continue;
            DWORD protection;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            slots->u1.Function = to;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
}

} // namespace

namespace faults {

void watch_threads_of(const void *anchor)
{
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char *>(anchor), &module))
        patch_imports(module);
}

void fail_thread_creation_at(long k) { creations.fail_at(k); }
void fail_thread_join_at(long k) { joins.fail_at(k); }
void fail_every_thread_join(bool on) { joins.failEvery = on; }
long thread_creations() { return creations.calls.load(); }
long thread_joins() { return joins.calls.load(); }

} // namespace faults
