// How many threads this process has, for checks that a call leaves no thread
// running. Shared by the test suites and the fuzzers (no test framework here).
#include "thread_census.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>
#else
#include <dirent.h>
#endif

namespace obstest {

namespace {

// One millisecond's pause. The win32 thread model's runtime of older compilers
// (GCC 10) has no std::this_thread.
void pause_briefly()
{
#if defined(_WIN32)
    Sleep(1);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

} // namespace

size_t threads_alive()
{
#if defined(_WIN32)
    // This process's entry in the system's process list. One query; a ToolHelp
    // thread snapshot gives the same count but is several times slower under
    // wine, where the guards of the hardening suite take thousands of counts.
    using Query = LONG(WINAPI *)(ULONG, PVOID, ULONG, PULONG);
    static const Query query = reinterpret_cast<Query>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    const LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buffer(1 << 16);
    ULONG needed = 0;
    LONG status;
    while ((status = query(SystemProcessInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), &needed)) == kLengthMismatch)
        buffer.resize(std::max<size_t>(2 * buffer.size(), needed + 4096));
    if (status < 0)
        return 0;
    const DWORD pid = GetCurrentProcessId();
    for (size_t offset = 0;;) {
        const auto *entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION *>(&buffer[offset]);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)) == pid)
            return entry->NumberOfThreads;
        if (entry->NextEntryOffset == 0)
            return 0;
        offset += entry->NextEntryOffset;
    }
#else
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(dir))
            count += e->d_name[0] != '.';
        closedir(dir);
    }
    return count;
#endif
}

size_t threads_settled()
{
    size_t count = threads_alive();
    for (int attempt = 0; attempt < 100; ++attempt) {
        pause_briefly();
        const size_t again = threads_alive();
        if (again == count)
            break;
        count = again;
    }
    return count;
}

bool threads_settle_to(size_t count)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (threads_alive() <= count)
            return true;
        pause_briefly();
    }
    return false;
}

} // namespace obstest
