// The serial ports of a Windows machine: the present devices of the Ports class from SetupAPI
// with their port name (COMn), friendly name and maker, and the serial number that a USB
// device's instance ID ends in; then the ports the system's SERIALCOMM table names that
// SetupAPI did not list (ports of drivers without a device node, and all of them under Wine).
#include "platform/SerialDevices.h"
#include "platform/win32/Utf16.h"

#include <algorithm>
// setupapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

namespace {

// The Ports (COM and LPT) device class.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                             nullptr))
        return {};
    return Utf8FromWide(buffer);
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - 2;
    DWORD type = 0;
    const bool read = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
                      type == REG_SZ;
    ::RegCloseKey(key);
    return read ? Utf8FromWide(name) : std::string();
}

// USB\VID_0403&PID_6001\A1B2C3: the last part, where the device gave the system a serial
// number (the system's own made-up IDs hold "&").
std::string SerialNumberOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t id[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, 510, nullptr))
        return {};
    const std::string instance = Utf8FromWide(id);
    if (instance.rfind("USB\\", 0) != 0 && instance.rfind("FTDIBUS\\", 0) != 0)
        return {};
    const size_t last = instance.rfind('\\');
    std::string serial = instance.substr(last + 1);
    if (instance.rfind("FTDIBUS\\", 0) == 0) {
        // FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000
        const std::string middle = instance.substr(0, last);
        const size_t plus = middle.rfind('+');
        serial = plus == std::string::npos ? std::string() : middle.substr(plus + 1);
        if (serial.size() > 1)
            serial.pop_back(); // the driver's port letter
    }
    return serial.find('&') == std::string::npos ? serial : std::string();
}

int PortNumber(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return 0;
    return std::atoi(name.c_str() + 3);
}

} // namespace

std::vector<SerialDevice> ListSerialDevices() {
    std::vector<SerialDevice> devices;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            SerialDevice found;
            found.kernelPath = PortNameOf(set, device);
            if (PortNumber(found.kernelPath) == 0)
                continue; // a printer port (LPTn) or a port without a COM name
            found.description = Property(set, device, SPDRP_FRIENDLYNAME);
            found.manufacturer = Property(set, device, SPDRP_MFG);
            found.serialNumber = SerialNumberOf(set, device);
            devices.push_back(std::move(found));
        }
        ::SetupDiDestroyDeviceInfoList(set);
    }
    HKEY table = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &table) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t value[256] = {};
            DWORD valueSize = 255;
            wchar_t data[64] = {};
            DWORD dataSize = sizeof data - 2;
            DWORD type = 0;
            if (::RegEnumValueW(table, i, value, &valueSize, nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &dataSize) != ERROR_SUCCESS)
                break;
            const std::string port = Utf8FromWide(data);
            if (type != REG_SZ || PortNumber(port) == 0 ||
                std::any_of(devices.begin(), devices.end(),
                            [&](const SerialDevice& d) { return d.kernelPath == port; }))
                continue;
            SerialDevice found;
            found.kernelPath = port;
            devices.push_back(std::move(found));
        }
        ::RegCloseKey(table);
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return PortNumber(a.kernelPath) < PortNumber(b.kernelPath);
    });
    return devices;
}
