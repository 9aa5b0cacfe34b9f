// A printf-style message as a std::string, for the host adapters that raise
// the modules' errors and warnings as their host's own (Octave, Python).
#ifndef OBS_SUPPORT_FORMAT_TEXT_H
#define OBS_SUPPORT_FORMAT_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

inline std::string format_text(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

#endif
