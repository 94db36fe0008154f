// Which device a "COMn" name stands for: TORVEX_COMn when set (for scripts and tests), else the
// operator's saved assignment, else the built-in port /dev/ttyS(n-1).
#pragma once

#include <optional>
#include <string>

enum class PortSource { Environment, Saved, Default };

struct ComDevice {
    std::string path;
    PortSource source = PortSource::Default;
};

// Nothing when the name is not "COM" followed by a number of at least 1 without leading zero.
std::optional<ComDevice> ResolveComDevice(const std::string& name);

// The device saved for COMn, empty when none is.
std::string SavedComDevice(int number);
// Saves the device of COMn; an empty path removes the assignment.
void SaveComDevice(int number, const std::string& path);

// The environment variable that overrides COMn.
std::string ComVariable(int number);
// The built-in port of COMn: /dev/ttyS(n-1) on Linux, the port itself (\\.\COMn) on Windows
// (platform/ComDefault.cpp, platform/win32/ComDefaultWin32.cpp).
std::string DefaultComDevice(int number);
// True when the device `path` exists now (an unplugged adapter or a mistyped path does not).
bool ComDevicePresent(const std::string& path);
