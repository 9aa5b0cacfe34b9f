// libmex of the stand-in host: errors end the call through end_call (a thrown
// MexError that the loader catches, or on Windows a jump back to the loader);
// printed text is kept for the test to read back.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host_internal.h"
#include "standin_host.h"

namespace {

standin::HostMutex printedMutex;
std::string printed;

std::string format_message(const char *format, std::va_list args)
{
    std::va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

} // namespace

namespace standin {

std::string take_printed()
{
    std::lock_guard<standin::HostMutex> lock(printedMutex);
    std::string text;
    text.swap(printed);
    return text;
}

} // namespace standin

extern "C" {

void mexErrMsgTxt(const char *message)
{
    standin::note_host_call();
    standin::record_error("", message);
    standin::end_call();
}

void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...)
{
    standin::note_host_call();
    {
        std::va_list args;
        va_start(args, format);
        const std::string text = format_message(format, args);
        va_end(args);
        standin::record_error(identifier, text.c_str());
    } // text is released before the call ends
    standin::end_call();
}

int mexPrintf(const char *format, ...)
{
    standin::note_host_call();
    std::va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    std::lock_guard<standin::HostMutex> lock(printedMutex);
    printed += text;
    return static_cast<int>(text.size());
}

} // extern "C"
