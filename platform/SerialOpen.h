// Opening a serial device by its path, probing whether it could be opened, and the wording of
// why it could not: what the window's port dialog and torvex-run need, without the system's
// serial headers.
#pragma once

#include "platform/Serial.h"

#include <memory>
#include <string>

// Opens a device path directly with exclusive access; null when it cannot be opened, with the
// system's error code in `error` when given (EBUSY while another opener holds the device,
// ENXIO for a port without hardware).
std::shared_ptr<SerialPort> OpenTermiosDevice(const std::string& path, int* error = nullptr);

// OpenErrorText (platform/Serial.h) words the error codes of OpenTermiosDevice.

// Whether `path` could be opened now: 0, or the error code OpenTermiosDevice would give.
int ProbeTermiosDevice(const std::string& path);
