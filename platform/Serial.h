// The serial interface the port component is written against: the handful of comm calls it
// makes, with the Win32 record layouts and constants whose values the component passes.
// Two implementations: SerialTermios (real ports, pseudo-terminals) and, for the tests,
// tests/support/SerialFake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SyncEvent;

// The port settings record; the flag bits live in one 32-bit word, as the component writes it.
struct DCB {
    uint32_t DCBlength = 0;
    uint32_t BaudRate = 0;
    uint32_t Flags = 0;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;

    friend bool operator==(const DCB&, const DCB&) = default;
};
static_assert(sizeof(DCB) == 28, "the settings record keeps its 28-byte layout");

// Bit positions of the flags word.
namespace DcbFlag {
constexpr uint32_t fBinary = 1u << 0;
constexpr uint32_t fParity = 1u << 1;
constexpr uint32_t fOutxCtsFlow = 1u << 2;
constexpr uint32_t fOutxDsrFlow = 1u << 3;
constexpr uint32_t fDtrControlShift = 4; // two bits
constexpr uint32_t fDsrSensitivity = 1u << 6;
constexpr uint32_t fTXContinueOnXoff = 1u << 7;
constexpr uint32_t fOutX = 1u << 8;
constexpr uint32_t fInX = 1u << 9;
constexpr uint32_t fErrorChar = 1u << 10;
constexpr uint32_t fNull = 1u << 11;
constexpr uint32_t fRtsControlShift = 12; // two bits
constexpr uint32_t fAbortOnError = 1u << 14;
} // namespace DcbFlag

constexpr uint32_t DcbDtrControl(uint32_t flags) {
    return (flags >> DcbFlag::fDtrControlShift) & 3u;
}
constexpr uint32_t DcbRtsControl(uint32_t flags) {
    return (flags >> DcbFlag::fRtsControlShift) & 3u;
}

constexpr uint32_t DTR_CONTROL_DISABLE = 0;
constexpr uint32_t DTR_CONTROL_ENABLE = 1;
constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_DISABLE = 0;
constexpr uint32_t RTS_CONTROL_ENABLE = 1;
constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t MARKPARITY = 3;
constexpr uint8_t SPACEPARITY = 4;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;

    friend bool operator==(const COMMTIMEOUTS&, const COMMTIMEOUTS&) = default;
};
constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

struct COMSTAT {
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0; // bytes written to the driver that have not yet left for the line
};

constexpr uint32_t PURGE_TXABORT = 0x0001;
constexpr uint32_t PURGE_RXABORT = 0x0002;
constexpr uint32_t PURGE_TXCLEAR = 0x0004;
constexpr uint32_t PURGE_RXCLEAR = 0x0008;

constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_BREAK = 0x0040;
constexpr uint32_t EV_ERR = 0x0080;

constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;

constexpr uint32_t SETRTS = 3;
constexpr uint32_t CLRRTS = 4;
constexpr uint32_t SETDTR = 5;
constexpr uint32_t CLRDTR = 6;
constexpr uint32_t SETBREAK = 8;
constexpr uint32_t CLRBREAK = 9;

// Outcome of starting an overlapped read or write, or of asking for its result.
enum class IoStatus { Done, Pending, Failed };

// One open serial device. Every call is safe from any thread; after CloseHandle every call
// fails at once, so a worker thread that still holds the device never touches a closed descriptor.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // A number that identifies the open device (never 0xFFFFFFFF).
    virtual uint32_t NativeHandle() const = 0;

    virtual bool SetupComm(uint32_t inQueue, uint32_t outQueue) = 0;
    virtual bool PurgeComm(uint32_t flags) = 0;
    virtual bool GetCommState(DCB& dcb) = 0;
    virtual bool SetCommState(const DCB& dcb) = 0;
    virtual bool GetCommTimeouts(COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetCommTimeouts(const COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetCommMask(uint32_t mask) = 0;

    // Blocks until one of the masked line events happens (true, `mask` holds them) or until
    // `wake` is signalled, the device fails or it is closed (false). `wake` is only looked at,
    // never reset, so its owner still sees the signal afterwards.
    virtual bool WaitCommEvent(uint32_t& mask, SyncEvent& wake) = 0;

    // Takes and clears the latched line error bits (CE_*); `stat`, when given, gets the bytes
    // waiting to be read, those the device has already taken from the driver included, and
    // the bytes still waiting to leave. A device may take the waiting bytes from the driver
    // here, so that a hang-up, which can make the driver discard its queue, loses none. False
    // when the device could not be asked; `errors` is then 0. Only a call with `stat` is sure
    // to ask the device, so a caller that must know whether it is still there passes one.
    virtual bool ClearCommError(uint32_t& errors, COMSTAT* stat) = 0;
    virtual bool EscapeCommFunction(uint32_t function) = 0;

    // Overlapped read: one at a time. Completes when `count` bytes arrived or when the read
    // time-out ends it; the result is collected with GetReadResult, which never waits. The
    // buffer is only written inside these two calls. A device may take more bytes from the
    // driver than asked for and hand them to the next reads.
    virtual IoStatus ReadFile(uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
    virtual IoStatus GetReadResult(uint32_t& done) = 0;

    // Overlapped write: one at a time; GetWriteResult blocks until the write ends (all bytes,
    // the write time-out, a PURGE_TXABORT or a failure).
    virtual IoStatus WriteFile(const uint8_t* data, uint32_t count, uint32_t& done) = 0;
    virtual IoStatus GetWriteResult(uint32_t& done) = 0;

    // Releases the device; the object stays valid for threads that still hold it.
    virtual void CloseHandle() = 0;
};

// Why a port did not open: the name asked for, the device it stands for and the system's error
// code (ENODEV when the name stands for no device). An empty name: nothing failed.
struct OpenFailure {
    std::string name;
    std::string device;
    int error = 0;
};

// "device: reason", `reason` wording the error code in the language of the program that shows it.
std::string OpenFailureText(const OpenFailure& failure, std::string (*reason)(int error));

// Opens devices by their "COMn" name.
class SerialLayer {
public:
    virtual ~SerialLayer() = default;

    // The open device with exclusive access, or null when it cannot be opened.
    virtual std::shared_ptr<SerialPort> CreateFile(const std::string& name) = 0;
    // Why the last CreateFile failed; an empty name after one that worked.
    virtual OpenFailure LastOpenFailure() const { return {}; }
};

// The real ports: termios on the device that a "COMn" name resolves to.
std::shared_ptr<SerialLayer> TermiosSerialLayer();

// The system's real ports: TermiosSerialLayer on Linux, the Win32 serial functions on Windows
// (platform/win32/SerialWin32.cpp).
std::shared_ptr<SerialLayer> SystemSerialLayer();

// The system's reason for an error code of a port's opening by SystemSerialLayer, with what
// to do where that helps (platform/SerialTermios.cpp, platform/win32/SerialWin32.cpp).
std::string OpenErrorText(int error);

// Device path for "COMn": env TORVEX_COMn if set, else the operator's saved assignment, else
// /dev/ttyS(n-1); empty when the name is not COM followed by a number of at least 1.
std::string ComDevicePath(const std::string& name);
