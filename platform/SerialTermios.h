// The termios side of the serial layer: the port on a device and the device opener. The
// settings mapping it applies is in TermiosSettings.h.
#pragma once

#include "platform/Serial.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace serial_termios {

// True when the serial port behind the character device `rdev` has no hardware (a built-in
// port the kernel reserves whether or not it exists), looked up under `sysRoot` (normally
// "/sys").
bool SerialPortWithoutHardware(dev_t rdev, const std::string& sysRoot = "/sys");

} // namespace serial_termios

// Opens a device path directly with exclusive access; null when it cannot be opened, with the
// system's error code in `error` when given (EBUSY while another opener holds the device,
// ENXIO for a port without hardware).
std::shared_ptr<SerialPort> OpenTermiosDevice(const std::string& path, int* error = nullptr);

// The system's reason for an error code of OpenTermiosDevice, with what to do where that helps.
std::string OpenErrorText(int error);

// Whether `path` could be opened now: 0, or the error code OpenTermiosDevice would give.
int ProbeTermiosDevice(const std::string& path);
