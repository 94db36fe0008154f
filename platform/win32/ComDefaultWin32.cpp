// On Windows COMn is the port of that name, reached through the device namespace.
#include "platform/PortAssignments.h"
#include "platform/win32/Utf16.h"

#include <windows.h>

std::string DefaultComDevice(int number) {
    return "\\\\.\\COM" + std::to_string(number);
}

bool ComDevicePresent(const std::string& path) {
    // "\\.\COM3" or "COM3": the system knows the name while the port exists.
    const std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    wchar_t target[1024];
    return ::QueryDosDeviceW(WideFromUtf8(name).c_str(), target, 1024) != 0;
}
