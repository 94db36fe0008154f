// The settings record as termios settings and back: pure helpers, table-tested without a
// device, that the port applies with one call.
#pragma once

#include "platform/Serial.h"

#include <asm/termbits.h>
#include <chrono>
#include <optional>
#include <sys/ioctl.h>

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
