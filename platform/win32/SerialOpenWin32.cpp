// The port dialog's check of a port on Windows: the port opened and closed again through the
// Win32 serial functions (the name ProbeTermiosDevice is the one the dialog calls on every
// system).
#include "platform/SerialOpen.h"
#include "platform/win32/SerialWin32.h"
#include "platform/win32/Win32CommPort.h"

int ProbeTermiosDevice(const std::string& path) {
    // "COM3" or "\\.\COM3".
    const std::string device = path.rfind("\\\\.\\", 0) == 0 ? path : Win32DeviceName(path);
    if (device.empty())
        return 2; // ERROR_FILE_NOT_FOUND
    uint32_t error = 0;
    const auto port = win32::CommPort::Open(device, error);
    return port ? 0 : static_cast<int>(error);
}
