// The serial layer on Windows: each call goes to the Win32 function of the same name with the
// component's values unchanged (Win32CommPort.cpp); this side only turns the records into the
// system's bytes and back.
#include "platform/win32/SerialWin32.h"

#include "platform/Serial.h"
#include "platform/SyncEvent.h"
#include "platform/win32/SyncEventHandle.h"
#include "platform/win32/Win32CommPort.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Adapter that owns one opened CommPort. CreateFile builds it only after a successful open, so
// port_ is not null and no method checks it.
class Win32Port final : public SerialPort {
public:
    explicit Win32Port(std::unique_ptr<win32::CommPort> port) : port_(std::move(port)) {}

    uint32_t NativeHandle() const override { return port_->Handle32(); }

    bool SetupComm(uint32_t inQueue, uint32_t outQueue) override {
        return port_->SetupComm(inQueue, outQueue);
    }
    bool PurgeComm(uint32_t flags) override { return port_->PurgeComm(flags); }
    bool GetCommState(DCB& dcb) override {
        win32::DcbBytes bytes;
        if (!port_->GetCommState(bytes))
            return false;
        // The length copied is that of DcbBytes, so DCB must be at least that large and have the
        // same layout. After a failed read the caller's dcb stays as it was.
        std::memcpy(&dcb, bytes, sizeof bytes);
        return true;
    }
    bool SetCommState(const DCB& dcb) override {
        win32::DcbBytes bytes;
        std::memcpy(bytes, &dcb, sizeof bytes);
        return port_->SetCommState(bytes);
    }
    bool GetCommTimeouts(COMMTIMEOUTS& timeouts) override {
        win32::TimeoutWords words;
        if (!port_->GetCommTimeouts(words))
            return false;
        // The five words go by position: read interval, read multiplier, read constant, write
        // multiplier, write constant. SetCommTimeouts packs them in the same order; change both
        // together.
        timeouts = {words[0], words[1], words[2], words[3], words[4]};
        return true;
    }
    bool SetCommTimeouts(const COMMTIMEOUTS& t) override {
        const win32::TimeoutWords words = {
            t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        return port_->SetCommTimeouts(words);
    }
    bool SetCommMask(uint32_t mask) override { return port_->SetCommMask(mask); }
    bool WaitCommEvent(uint32_t& mask, SyncEvent& wake) override {
        return port_->WaitCommEvent(mask, SyncEventHandle(wake));
    }
    bool ClearCommError(uint32_t& errors, COMSTAT* stat) override {
        // Without a record there are no fields to point at, so both counts go as null. With one,
        // only cbInQue and cbOutQue can be filled; its other fields keep the caller's values.
        if (stat == nullptr)
            return port_->ClearCommError(errors, nullptr, nullptr);
        return port_->ClearCommError(errors, &stat->cbInQue, &stat->cbOutQue);
    }
    bool EscapeCommFunction(uint32_t function) override {
        return port_->EscapeCommFunction(function);
    }
    IoStatus ReadFile(uint8_t* buffer, uint32_t count, uint32_t& done) override {
        return Status(port_->ReadFile(buffer, count, done));
    }
    IoStatus GetReadResult(uint32_t& done) override { return Status(port_->GetReadResult(done)); }
    IoStatus WriteFile(const uint8_t* data, uint32_t count, uint32_t& done) override {
        return Status(port_->WriteFile(data, count, done));
    }
    IoStatus GetWriteResult(uint32_t& done) override { return Status(port_->GetWriteResult(done)); }
    // Closes the port but keeps the CommPort object, so other holders of the shared pointer still
    // have a valid object to call.
    void CloseHandle() override { port_->Close(); }

private:
    static IoStatus Status(win32::Io io) {
        switch (io) {
        case win32::Io::Done:
            return IoStatus::Done;
        case win32::Io::Pending:
            return IoStatus::Pending;
        case win32::Io::Failed:
            break;
        }
        // A value outside the three cases also ends up here and counts as failed.
        return IoStatus::Failed;
    }

    std::unique_ptr<win32::CommPort> port_;
};

// Opens ports and remembers how the latest attempt ended. The mutex guards only that record.
class Win32Layer final : public SerialLayer {
public:
    std::shared_ptr<SerialPort> CreateFile(const std::string& name) override {
        // COMn is the port itself unless TORVEX_COMn names another (scripts and tests).
        std::string device = Win32DeviceName(name);
        // For "COM3" the variable is TORVEX_COM3. Its value replaces the device as it stands,
        // without passing Win32DeviceName. A name that function refused stays refused, even with a
        // variable set.
        if (const char* assigned = std::getenv(("TORVEX_" + name).c_str());
            !device.empty() && assigned != nullptr && *assigned != '\0')
            device = assigned;
        // Preset for a refused name: Open is then skipped, and the failure still carries a code.
        uint32_t error = kNoSuchPort;
        std::unique_ptr<win32::CommPort> port;
        if (!device.empty())
            port = win32::CommPort::Open(device, error);
        // Taken after the open, so a slow device does not block other opens or LastOpenFailure.
        std::lock_guard lock(mutex_);
        if (!port) {
            failure_ = {name, device, int(error)};
            return nullptr;
        }
        // A success clears the record, so an older failure is not reported for it.
        failure_ = {};
        return std::make_shared<Win32Port>(std::move(port));
    }
    OpenFailure LastOpenFailure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    // ERROR_FILE_NOT_FOUND: what the system answers for a port that does not exist.
    static constexpr uint32_t kNoSuchPort = 2;
    mutable std::mutex mutex_;
    OpenFailure failure_;
};

} // namespace

// Checks the name strictly and returns an empty string for a refused one. "COM12" becomes
// "\\.\COM12"; "com3", "COM" and "COM03" are refused.
std::string Win32DeviceName(const std::string& name) {
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return {};
    unsigned number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // Trailing text as in "COM3x" leaves end before last, and a number too large for unsigned sets
    // error.
    if (error != std::errc() || end != last || number == 0)
        return {};
    // The device namespace reaches every port, COM10 and above included.
    return "\\\\.\\" + name;
}

// Each call makes a new layer with its own failure record, so ask LastOpenFailure of the layer
// that tried the open.
std::shared_ptr<SerialLayer> Win32SerialLayer() {
    return std::make_shared<Win32Layer>();
}

std::shared_ptr<SerialLayer> SystemSerialLayer() {
    return Win32SerialLayer();
}

// The cast undoes the one to int in CreateFile.
std::string OpenErrorText(int error) {
    return win32::SystemErrorText(uint32_t(error));
}
