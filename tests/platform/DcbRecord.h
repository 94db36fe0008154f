// A settings record with the given rate, framing and flags, XON 0x11 and XOFF 0x13: the record
// the termios tests build their cases from.
#pragma once

#include "platform/Serial.h"

#include <cstdint>

inline DCB Record(uint32_t rate, uint8_t size, uint8_t parity, uint8_t stop, uint32_t flags) {
    DCB d;
    d.DCBlength = sizeof(DCB);
    d.BaudRate = rate;
    d.ByteSize = size;
    d.Parity = parity;
    d.StopBits = stop;
    d.Flags = flags;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}
