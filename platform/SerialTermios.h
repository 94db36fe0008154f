// What the Linux serial files share among themselves: the port on an opened device
// (SerialTermios.cpp) and the opener (SerialOpenTermios.cpp). The settings mapping the port
// applies is in TermiosSettings.h; the rest of the program sees SerialOpen.h.
#pragma once

#include "platform/Serial.h"

#include <asm/termbits.h>
#include <memory>
#include <string>
#include <sys/types.h>

namespace serial_termios {

// ioctl() again while a signal interrupts it.
int Ioctl(int fd, unsigned long request, void* arg);

// The port on `fd`, an opened and locked device whose present settings are `t`; the port
// owns the descriptor from then on.
std::shared_ptr<SerialPort> AdoptTermiosDevice(int fd, const termios2& t);

// True when the serial port behind the character device `rdev` has no hardware (a built-in
// port the kernel reserves whether or not it exists), looked up under `sysRoot` (normally
// "/sys").
bool SerialPortWithoutHardware(dev_t rdev, const std::string& sysRoot = "/sys");

} // namespace serial_termios
