// The termios side of the serial layer: pure helpers that turn the settings record into
// termios settings and back (table-tested without a device), and the device opener.
#pragma once

#include "platform/Serial.h"

#include <asm/termbits.h>
#include <chrono>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>

namespace serial_termios {

// The termios settings for `dcb`, built on `base` (the device's present settings): a raw
// channel with the record's rate, framing and flow control. Nothing when the record holds a
// value the port cannot take (rate 0, 5-8 data bits only, 1.5 stop bits, XON equal to XOFF...).
std::optional<termios2> TermiosFromDcb(const DCB& dcb, const termios2& base);

// The settings record that the device's present termios settings amount to.
DCB DcbFromTermios(const termios2& t);

// True when the driver kept what `dcb` asked for: framing, parity, stop bits and a rate within
// 2%. Drivers replace what they cannot do without failing the call.
bool DriverKeptSettings(const DCB& dcb, const termios2& applied);

// True when the serial port behind the character device `rdev` has no hardware (a built-in
// port the kernel reserves whether or not it exists), looked up under `sysRoot` (normally
// "/sys").
bool SerialPortWithoutHardware(dev_t rdev, const std::string& sysRoot = "/sys");

// The modem lines the record asks for: which of TIOCM_DTR/TIOCM_RTS to raise and to drop.
struct ModemLines {
    int raise = 0;
    int drop = 0;
};
ModemLines ModemLinesFromDcb(const DCB& dcb);

// When a read of `count` bytes started now must end at the latest; nothing for no limit.
// MAXDWORD interval with both totals 0 means "return at once with what is there".
std::optional<std::chrono::steady_clock::time_point>
ReadDeadline(const COMMTIMEOUTS& t, uint32_t count, std::chrono::steady_clock::time_point now);
std::optional<std::chrono::steady_clock::time_point>
WriteDeadline(const COMMTIMEOUTS& t, uint32_t count, std::chrono::steady_clock::time_point now);

} // namespace serial_termios

// Opens a device path directly with exclusive access; null when it cannot be opened, with the
// system's error code in `error` when given (EBUSY while another opener holds the device,
// ENXIO for a port without hardware).
std::shared_ptr<SerialPort> OpenTermiosDevice(const std::string& path, int* error = nullptr);

// Whether `path` could be opened now: 0, or the error code OpenTermiosDevice would give.
int ProbeTermiosDevice(const std::string& path);
