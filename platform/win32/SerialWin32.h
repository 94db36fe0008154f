// The Windows side of the serial layer.
#pragma once

#include "platform/Serial.h"

#include <cstdint>
#include <memory>
#include <string>

// The system's ports through the Win32 serial functions.
std::shared_ptr<SerialLayer> Win32SerialLayer();

// "\\.\COMn" for "COMn" (n at least 1, no leading zero); empty for any other name.
std::string Win32DeviceName(const std::string& name);
