// The Win32 serial calls behind the Windows serial layer, in plain types: this header sees
// neither <windows.h> nor platform/Serial.h, whose records and constants share the system's
// names, so that the adapter (SerialWin32.cpp) and the calls (Win32CommPort.cpp) each include
// only one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace win32 {

// The settings record and the time-outs record, byte for byte as the system lays them out.
using DcbBytes = uint8_t[28];
using TimeoutWords = uint32_t[5];

enum class Io { Done, Pending, Failed };

// One open port. Every call is safe from any thread; after Close every call fails at once.
class CommPort {
public:
    // CreateFileA on `device` ("\\.\COM1") for overlapped reads and writes, not shared; null
    // with the system's error code in `error` when it fails.
    static std::unique_ptr<CommPort> Open(const std::string& device, uint32_t& error);
    ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    uint32_t Handle32() const;

    bool SetupComm(uint32_t inQueue, uint32_t outQueue);
    bool PurgeComm(uint32_t flags);
    bool GetCommState(DcbBytes& dcb);
    bool SetCommState(const DcbBytes& dcb);
    bool GetCommTimeouts(TimeoutWords& timeouts);
    bool SetCommTimeouts(const TimeoutWords& timeouts);
    bool SetCommMask(uint32_t mask);
    // `wake` is the handle of an event (SyncEvent's) that ends the wait when signalled.
    bool WaitCommEvent(uint32_t& mask, intptr_t wake);
    bool ClearCommError(uint32_t& errors, uint32_t* inQueue, uint32_t* outQueue);
    bool EscapeCommFunction(uint32_t function);

    // The read goes into a buffer of the port's own; its bytes reach `buffer` only inside
    // ReadFile or GetReadResult.
    Io ReadFile(uint8_t* buffer, uint32_t count, uint32_t& done);
    Io GetReadResult(uint32_t& done);
    Io WriteFile(const uint8_t* data, uint32_t count, uint32_t& done);
    Io GetWriteResult(uint32_t& done);

    void Close();

    // The system's last error code of the calling thread.
    static uint32_t LastError();

    struct State;

private:
    explicit CommPort(std::shared_ptr<State> state);
    std::shared_ptr<State> s_;
};

// The wording of a system error code, in the system's language (Japanese on a Japanese
// Windows), without the line end the system puts after it.
std::string SystemErrorText(uint32_t error);

} // namespace win32
