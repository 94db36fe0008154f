// The serial devices present on this machine, as the port dialog and torvex-run list them:
// the stable /dev/serial/by-id name where one exists, the kernel name and what the device
// says of itself. Terminals without a device behind them (virtual consoles, pseudo-terminals)
// and built-in ports without hardware are left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SerialDevice {
    std::string kernelPath; // /dev/ttyUSB0
    std::string byIdPath;   // /dev/serial/by-id/..., empty when the device has none
    std::string description;
    std::string manufacturer;
    std::string serialNumber;

    // The name that survives re-plugging where there is one.
    const std::string& StablePath() const { return byIdPath.empty() ? kernelPath : byIdPath; }
};

// One terminal device as the device database reports it.
struct TtyRecord {
    std::string devnode;                 // /dev/ttyUSB0
    bool hasDevice = false;              // a bus device stands behind it
    std::optional<std::string> uartType; // serial-core ports only; "0" is a port without a chip
    std::vector<std::string> links;      // the other names udev made for it
    std::string description;
    std::string manufacturer;
    std::string serialNumber;
};

// What udev and sysfs give as a device's product (or maker) name.
struct DeviceNameSources {
    std::string descriptor; // the USB device's own string (sysfs product/manufacturer)
    std::string encoded;    // udev's ID_MODEL_ENC / ID_VENDOR_ENC, decoded
    std::string numericId;  // ID_MODEL_ID / ID_VENDOR_ID: what udev puts in `encoded` without one
    std::string database;   // ID_MODEL_FROM_DATABASE / ID_VENDOR_FROM_DATABASE, the chip's name
};

// The device's own string first, so that a vendor-branded cable shows its brand and not the
// chip maker's name from the USB ID database; a bare hex number only when nothing else is known.
std::string PreferredDeviceName(const DeviceNameSources& names);

// The devices among `records`, sorted by kernel name (ttyS before ttyUSB, numbers in order).
// By-id names come from the records' links and from the symbolic links in `byIdFolder`.
std::vector<SerialDevice> SerialDevicesFrom(const std::vector<TtyRecord>& records,
                                            const std::string& byIdFolder);

// Every terminal device of the machine, from libudev.
std::vector<TtyRecord> UdevTtyRecords();

// SerialDevicesFrom(UdevTtyRecords(), "/dev/serial/by-id").
std::vector<SerialDevice> ListSerialDevices();
