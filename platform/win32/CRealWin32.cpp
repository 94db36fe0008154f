// mingw-w64: its strtold reads the full extended precision (the run-time library's own reads
// only a double's, and so do std::from_chars and _strtold_l) but takes the decimal point of
// the process locale, so the "." of the ASCII form becomes that point before the read.
#include "platform/CReal.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

long double ReadCReal(const char* text, char** end) {
    const char* point = std::localeconv()->decimal_point;
    if (point == nullptr || std::strcmp(point, ".") == 0)
        return std::strtold(text, end);
    std::string local(text);
    const std::size_t dot = local.find('.');
    if (dot != std::string::npos)
        local.replace(dot, 1, point);
    char* localEnd = nullptr;
    const long double value = std::strtold(local.c_str(), &localEnd);
    // The end in `text`: the point counts as one byte there.
    std::ptrdiff_t read = localEnd - local.c_str();
    if (dot != std::string::npos && read > static_cast<std::ptrdiff_t>(dot))
        read -= static_cast<std::ptrdiff_t>(std::strlen(point)) - 1;
    *end = const_cast<char*>(text) + read;
    return value;
}
