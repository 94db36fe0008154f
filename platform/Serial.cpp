#include "platform/Serial.h"

#include <charconv>
#include <cstdlib>

std::string ComDevicePath(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return {};
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    int number = 0;
    auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || number < 1 || *first == '0')
        return {};
    const std::string variable = "TORVEX_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0')
        return path;
    return "/dev/ttyS" + std::to_string(number - 1);
}
