/*
 * Translates between Win32 serial records (DCB, COMMTIMEOUTS) and termios2 settings, modem lines
 * and steady-clock deadlines, without touching a device itself. SetCommState applies the result of
 * TermiosFromDcb, reads the settings back for DriverKeptSettings to judge, and only then sets the
 * lines from ModemLinesFromDcb. ReadDeadline and WriteDeadline fix the end of a transfer when it
 * starts.
 */
#include "platform/TermiosSettings.h"

#include <array>
#include <cmath>

namespace serial_termios {
namespace {

struct StandardRate {
    uint32_t rate;
    unsigned code;
};
constexpr std::array<StandardRate, 30> kStandardRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

std::optional<std::chrono::steady_clock::time_point>
TotalDeadline(uint32_t multiplier, uint32_t constant, uint32_t count,
              std::chrono::steady_clock::time_point now) {
    // The 64-bit product cannot wrap: 10 ms for each of 100 bytes plus 500 gives 1500 ms. A total
    // of 0 means no limit, not an immediate end.
    const uint64_t total = uint64_t(multiplier) * count + constant;
    if (total == 0)
        return std::nullopt;
    return now + std::chrono::milliseconds(total);
}

} // namespace

std::optional<termios2> TermiosFromDcb(const DCB& dcb, const termios2& base) {
    // Starting from the present settings keeps every bit and control character that is not named
    // below.
    termios2 t = base;
    // Turn off all fancy termios tricks: a raw channel, bytes in and out unchanged.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // These fields are only OR-ed in afterwards, so old bits must go first. The shifted CBAUD is
    // the input rate; zero there makes it follow the output rate.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                           (CBAUD << IBSHIFT) | HUPCL);
    // No modem-line waits on open or read; reads return at once (the layer keeps the time).
    t.c_cflag |= CREAD | CLOCAL;
    // With both at 0 an empty queue can read as 0 bytes, just as a closed pty master does, which
    // is why ProgressRead then asks HungUp.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    if (dcb.BaudRate == 0)
        return std::nullopt;
    // BOTHER takes the rate from c_ospeed; a rate in the table replaces it with its own code. So
    // 9600 ends as B9600, while 250000 stays BOTHER.
    t.c_cflag |= BOTHER;
    for (const auto& r : kStandardRates) {
        if (r.rate == dcb.BaudRate) {
            t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD)) | r.code;
            break;
        }
    }
    t.c_ispeed = t.c_ospeed = dcb.BaudRate;

    switch (dcb.ByteSize) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    case 8:
        t.c_cflag |= CS8;
        break;
    default:
        return std::nullopt;
    }

    switch (dcb.Parity) {
    case NOPARITY:
        break;
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        // CMSPAR makes the parity bit constant; PARODD then selects 1 (mark) and its absence 0
        // (space).
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        return std::nullopt;
    }
    // This only turns on the check of received bytes; the parity bit on the line comes from PARENB
    // above.
    if (dcb.Flags & DcbFlag::fParity)
        t.c_iflag |= INPCK;

    // Linux serial drivers have no one-and-a-half stop bits, so the port refuses them.
    switch (dcb.StopBits) {
    case ONESTOPBIT:
        break;
    case TWOSTOPBITS:
        t.c_cflag |= CSTOPB;
        break;
    default:
        return std::nullopt;
    }

    const bool outX = dcb.Flags & DcbFlag::fOutX;
    const bool inX = dcb.Flags & DcbFlag::fInX;
    // With one character for both, stop and start could not be told apart. Equal characters are
    // accepted while XON/XOFF is off.
    if ((outX || inX) && dcb.XonChar == dcb.XoffChar)
        return std::nullopt;
    if (outX)
        t.c_iflag |= IXON;
    if (inX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);

    // CRTSCTS covers both directions; a DTR/DSR handshake has no termios equivalent and the
    // XonLim/XoffLim thresholds are the driver's own, so those stay only in the record.
    if ((dcb.Flags & DcbFlag::fOutxCtsFlow) || DcbRtsControl(dcb.Flags) == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    return t;
}

// Gives the port its first DCB and lets DriverKeptSettings compare like with like. What termios
// does not record gets a fixed value: DTR control, for one, is reported as enabled.
DCB DcbFromTermios(const termios2& t) {
    DCB dcb;
    dcb.DCBlength = sizeof(DCB);
    const unsigned code = t.c_cflag & CBAUD;
    // A code that is neither BOTHER nor in the table, such as B0, leaves the rate at 0, which
    // TermiosFromDcb refuses.
    dcb.BaudRate = code == BOTHER ? t.c_ospeed : 0;
    for (const auto& r : kStandardRates)
        if (r.code == code)
            dcb.BaudRate = r.rate;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    uint32_t flags = DcbFlag::fBinary | (DTR_CONTROL_ENABLE << DcbFlag::fDtrControlShift);
    if (t.c_iflag & INPCK)
        flags |= DcbFlag::fParity;
    if (t.c_iflag & IXON)
        flags |= DcbFlag::fOutX;
    if (t.c_iflag & IXOFF)
        flags |= DcbFlag::fInX;
    // One bit stands for both directions, so a DCB that asked for fOutxCtsFlow alone comes back
    // with the RTS handshake too.
    if (t.c_cflag & CRTSCTS)
        flags |= DcbFlag::fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << DcbFlag::fRtsControlShift);
    else
        flags |= RTS_CONTROL_ENABLE << DcbFlag::fRtsControlShift;
    dcb.Flags = flags;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return dcb;
}

bool DriverKeptSettings(const DCB& dcb, const termios2& applied) {
    const DCB kept = DcbFromTermios(applied);
    if (kept.ByteSize != dcb.ByteSize || kept.Parity != dcb.Parity || kept.StopBits != dcb.StopBits)
        return false;
    // Clock dividers rarely hit a rate exactly, so 2 percent either way passes: 115200 accepts a
    // difference of up to 2304. Flow control is not compared.
    return std::abs(double(kept.BaudRate) - double(dcb.BaudRate)) <= dcb.BaudRate * 0.02;
}

ModemLines ModemLinesFromDcb(const DCB& dcb) {
    ModemLines lines;
    // DTR handshake has no Linux equivalent: the line is simply held high.
    if (DcbDtrControl(dcb.Flags) == DTR_CONTROL_DISABLE)
        lines.drop |= TIOCM_DTR;
    else
        lines.raise |= TIOCM_DTR;
    // Under the handshake RTS goes into neither set, so SetCommState leaves the line to the
    // driver.
    switch (DcbRtsControl(dcb.Flags)) {
    case RTS_CONTROL_DISABLE:
        lines.drop |= TIOCM_RTS;
        break;
    case RTS_CONTROL_HANDSHAKE:
        break; // CRTSCTS drives it
    default:
        lines.raise |= TIOCM_RTS;
        break;
    }
    return lines;
}

std::optional<std::chrono::steady_clock::time_point>
ReadDeadline(const COMMTIMEOUTS& t, uint32_t count, std::chrono::steady_clock::time_point now) {
    // This combination asks for whatever is there, without waiting: a deadline of `now` has
    // already passed when ProgressRead checks it. It must be tested before TotalDeadline, where
    // two zeros mean no limit. Other values of ReadIntervalTimeout have no effect here.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0)
        return now;
    return TotalDeadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count, now);
}

std::optional<std::chrono::steady_clock::time_point>
WriteDeadline(const COMMTIMEOUTS& t, uint32_t count, std::chrono::steady_clock::time_point now) {
    // Writes have no such special case: with two zeros there is no deadline, and GetWriteResult
    // polls without a time limit.
    return TotalDeadline(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count, now);
}

} // namespace serial_termios
