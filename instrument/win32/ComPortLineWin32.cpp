// The instrument's line on Windows: a COM port, one end of a virtual null-modem pair (com0com)
// whose other end the program opens, through the comm functions with overlapped reads, writes
// and waits for a received character (reads end at once with what has arrived). The port is set to
// 8N1 at the line rate (9600 bit/s unless given) without flow control in the driver: the instrument
// reads XON and XOFF itself and holds its output, and it paces its bytes by its own clock, as on
// the pseudo-terminal, since a virtual pair passes them on at once.
#include "instrument/InstrumentLine.h"

#include <algorithm>
#include <system_error>
#include <vector>
#include <windows.h>
// The timer's resolution, which needs the types of windows.h first.
#include <timeapi.h>

namespace {

// How long the end waits for a cancelled operation before it leaves its records behind (Wine
// on a pseudo-terminal ends a pending WaitCommEvent neither by a cancel nor by the close).
constexpr DWORD kCancelGraceMs = 1000;
constexpr size_t kReadSize = 4096;

[[noreturn]] void ThrowLastError(const std::string& what) {
    const DWORD error = ::GetLastError();
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// The records of the overlapped operations, which the system writes until they end.
struct Operations {
    OVERLAPPED read{};
    std::vector<char> readBuffer = std::vector<char>(kReadSize);
    bool readPending = false;
    OVERLAPPED write{};
    std::string writeBuffer;
    bool writePending = false;
    OVERLAPPED wait{};
    DWORD waitMask = 0;
    bool waitPending = false;

    Operations() {
        for (OVERLAPPED* ov : {&read, &write, &wait}) {
            ov->hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
    }
    bool Made() const { return read.hEvent && write.hEvent && wait.hEvent; }
    ~Operations() {
        for (HANDLE event : {read.hEvent, write.hEvent, wait.hEvent}) {
            if (event != nullptr) {
                ::CloseHandle(event);
            }
        }
    }
    Operations(const Operations&) = delete;
    Operations& operator=(const Operations&) = delete;
};

bool Signalled(HANDLE event) {
    return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

class ComPortLine final : public InstrumentLine {
public:
    explicit ComPortLine(const InstrumentOptions& options);
    ~ComPortLine() override;

    const std::string& Name() const override { return name_; }
    Io Write(std::string_view data, size_t& count) override;
    Io Read(char* buffer, size_t size, size_t& count) override;
    Ready Wait(bool watchInput, bool watchOutput, std::optional<Clock::time_point> until) override;
    void Wake() override { ::SetEvent(wake_); }
    bool OutputOnItsWay() override;
    void HangUp() override;

private:
    // Starts a read when none is under way; what it gets at once goes to the inbox.
    bool StartRead();
    // Takes the result of a read that has ended.
    bool CollectRead();
    // Starts the wait for a received character when none is under way; tells whether one
    // has arrived already.
    bool StartCharacterWait(bool& arrived);
    bool CollectCharacterWait(bool& arrived);
    void ClosePort();

    std::string name_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE wake_ = nullptr;
    std::unique_ptr<Operations> ops_ = std::make_unique<Operations>();
    std::string inbox_; // bytes read, not yet handed on
    bool readFailed_ = false;
    bool timerRaised_ = false;
};

ComPortLine::ComPortLine(const InstrumentOptions& options) : name_(options.portName) {
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ == nullptr || !ops_->Made()) {
        ThrowLastError("CreateEvent");
    }
    const std::string device = name_.starts_with("\\\\.\\") ? name_ : "\\\\.\\" + name_;
    port_ = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        ThrowLastError("open " + name_);
    }
    try {
        ::SetupComm(port_, 4096, 4096);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(port_, &dcb)) {
            ThrowLastError("GetCommState " + name_);
        }
        dcb.BaudRate = options.lineRate > 0 ? static_cast<DWORD>(options.lineRate) : CBR_9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE; // the instrument holds its output on XOFF itself
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE;
        if (!::SetCommState(port_, &dcb)) {
            ThrowLastError("SetCommState " + name_);
        }
        // A read ends at once with what has arrived, perhaps nothing; the wait for a received
        // character tells when to read. Writes have no time limit.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (!::SetCommTimeouts(port_, &timeouts)) {
            ThrowLastError("SetCommTimeouts " + name_);
        }
        if (!::SetCommMask(port_, EV_RXCHAR)) {
            ThrowLastError("SetCommMask " + name_);
        }
        ::PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } catch (...) {
        ClosePort();
        ::CloseHandle(wake_);
        throw;
    }
    // The waits pace the bytes to the millisecond: the system's default tick is 15.6 ms.
    timerRaised_ = ::timeBeginPeriod(1) == TIMERR_NOERROR;
}

ComPortLine::~ComPortLine() {
    ClosePort();
    if (timerRaised_) {
        ::timeEndPeriod(1);
    }
    ::CloseHandle(wake_);
}

void ComPortLine::ClosePort() {
    if (port_ == INVALID_HANDLE_VALUE) {
        return;
    }
    ::SetCommMask(port_, 0); // ends the wait for a character on Windows
    ::CancelIoEx(port_, nullptr);
    ::CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    bool ended = true;
    for (auto [pending, event] : {std::pair{&ops_->readPending, ops_->read.hEvent},
                                  std::pair{&ops_->writePending, ops_->write.hEvent},
                                  std::pair{&ops_->waitPending, ops_->wait.hEvent}}) {
        if (*pending) {
            ended = ::WaitForSingleObject(event, kCancelGraceMs) == WAIT_OBJECT_0 && ended;
            *pending = false;
        }
    }
    if (!ended) {
        // An operation the system has not ended may still write its records: they stay for
        // the rest of the process.
        (void)ops_.release();
        ops_ = std::make_unique<Operations>();
    }
}

bool ComPortLine::StartRead() {
    if (ops_->readPending || port_ == INVALID_HANDLE_VALUE) {
        return port_ != INVALID_HANDLE_VALUE;
    }
    ::ResetEvent(ops_->read.hEvent);
    DWORD n = 0;
    if (::ReadFile(port_, ops_->readBuffer.data(), kReadSize, &n, &ops_->read)) {
        if (!::GetOverlappedResult(port_, &ops_->read, &n, FALSE)) {
            return false;
        }
        inbox_.append(ops_->readBuffer.data(), n);
        return true;
    }
    if (::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    ops_->readPending = true;
    return true;
}

bool ComPortLine::CollectRead() {
    if (!ops_->readPending || !Signalled(ops_->read.hEvent)) {
        return true;
    }
    ops_->readPending = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(port_, &ops_->read, &n, FALSE)) {
        return false;
    }
    inbox_.append(ops_->readBuffer.data(), n);
    return true;
}

bool ComPortLine::StartCharacterWait(bool& arrived) {
    arrived = false;
    if (ops_->waitPending) {
        return true;
    }
    ::ResetEvent(ops_->wait.hEvent);
    ops_->waitMask = 0;
    if (::WaitCommEvent(port_, &ops_->waitMask, &ops_->wait)) {
        arrived = true;
        return true;
    }
    if (::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    ops_->waitPending = true;
    return true;
}

bool ComPortLine::CollectCharacterWait(bool& arrived) {
    arrived = false;
    if (!ops_->waitPending || !Signalled(ops_->wait.hEvent)) {
        return true;
    }
    ops_->waitPending = false;
    DWORD ignored = 0;
    if (!::GetOverlappedResult(port_, &ops_->wait, &ignored, FALSE)) {
        return false;
    }
    arrived = true;
    return true;
}

InstrumentLine::Io ComPortLine::Read(char* buffer, size_t size, size_t& count) {
    count = 0;
    bool ok = CollectRead();
    if (ok && inbox_.empty()) {
        ok = StartRead();
    }
    if (!inbox_.empty()) {
        count = std::min(size, inbox_.size());
        inbox_.copy(buffer, count);
        inbox_.erase(0, count);
        return Io::Done;
    }
    return ok ? Io::Later : Io::Failed;
}

InstrumentLine::Io ComPortLine::Write(std::string_view data, size_t& count) {
    count = 0;
    if (port_ == INVALID_HANDLE_VALUE) {
        return Io::Failed;
    }
    if (ops_->writePending) {
        if (!Signalled(ops_->write.hEvent)) {
            return Io::Later;
        }
        ops_->writePending = false;
        DWORD n = 0;
        if (!::GetOverlappedResult(port_, &ops_->write, &n, FALSE)) {
            return Io::Failed;
        }
    }
    ops_->writeBuffer.assign(data);
    ::ResetEvent(ops_->write.hEvent);
    DWORD n = 0;
    if (::WriteFile(port_, ops_->writeBuffer.data(), static_cast<DWORD>(data.size()), &n,
                    &ops_->write)) {
        if (!::GetOverlappedResult(port_, &ops_->write, &n, FALSE)) {
            return Io::Failed;
        }
        count = n;
        return Io::Done;
    }
    if (::GetLastError() != ERROR_IO_PENDING) {
        return Io::Failed;
    }
    // The driver has the bytes: they count as sent, and the next write waits for these.
    ops_->writePending = true;
    count = data.size();
    return Io::Done;
}

InstrumentLine::Ready ComPortLine::Wait(bool watchInput, bool watchOutput,
                                        std::optional<Clock::time_point> until) {
    Ready ready;
    if (port_ == INVALID_HANDLE_VALUE) {
        watchInput = watchOutput = false;
    }
    std::vector<HANDLE> events{wake_};
    if (watchInput) {
        // What has arrived is read first; the wait for a character covers the rest. A
        // character the wait reports may be one read already: the read then gives nothing,
        // and the wait starts again.
        for (int round = 0; round < 4 && inbox_.empty() && !ops_->readPending; ++round) {
            bool arrived = false;
            if (!CollectRead() || !StartRead() || !CollectCharacterWait(arrived)) {
                ready.failed = true;
                return ready;
            }
            if (!inbox_.empty() || ops_->readPending) {
                break;
            }
            if (!StartCharacterWait(arrived)) {
                ready.failed = true;
                return ready;
            }
            if (!arrived) {
                break;
            }
        }
        if (!inbox_.empty()) {
            ready.input = true;
            return ready;
        }
        events.push_back(ops_->readPending ? ops_->read.hEvent : ops_->wait.hEvent);
    }
    if (watchOutput && ops_->writePending) {
        events.push_back(ops_->write.hEvent);
    }
    DWORD timeout = INFINITE;
    if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        timeout = static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, INFINITE - 1));
    }
    if (::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                 timeout) == WAIT_FAILED) {
        ThrowLastError("WaitForMultipleObjects");
    }
    if (watchInput) {
        bool arrived = false;
        if (!CollectRead() || !CollectCharacterWait(arrived) || (arrived && !StartRead())) {
            ready.failed = true;
        }
        ready.input = !inbox_.empty();
    }
    return ready;
}

bool ComPortLine::OutputOnItsWay() {
    if (port_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (ops_->writePending && !Signalled(ops_->write.hEvent)) {
        return true;
    }
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(port_, &errors, &status) && status.cbOutQue > 0;
}

void ComPortLine::HangUp() {
    ClosePort();
    inbox_.clear();
}

} // namespace

std::unique_ptr<InstrumentLine> OpenInstrumentLine(const InstrumentOptions& options) {
    return std::make_unique<ComPortLine>(options);
}

std::string LineOptionsError(const InstrumentOptions& options) {
    if (!options.linkPath.empty()) {
        return "--link makes a link to a pseudo-terminal, which Windows has not; --port names "
               "the COM port to serve";
    }
    if (options.portName.empty()) {
        return "--port is needed on Windows: the COM port to serve, e.g. --port COM2 (one end "
               "of a null-modem pair such as com0com)";
    }
    return {};
}
