// GoogleTest's Notification for the Windows build, where the compiler's
// runtime (win32 thread model) has no std::mutex or std::condition_variable
// for GoogleTest's own version. A manual-reset Win32 event does the same:
// threads wait until the controller notifies once. Included before every
// GoogleTest source of that build (GTEST_HAS_NOTIFICATION_ tells GoogleTest
// that the class is provided).
#ifndef OBS_GTEST_WIN32_NOTIFICATION_H
#define OBS_GTEST_WIN32_NOTIFICATION_H

#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

} // namespace internal
} // namespace testing

#endif
