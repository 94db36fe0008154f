#include "platform/win32/Win32CommPort.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>
#include <windows.h>

static_assert(sizeof(DCB) == sizeof(win32::DcbBytes), "the system's settings record is 28 bytes");
static_assert(offsetof(DCB, BaudRate) == 4 && offsetof(DCB, XonLim) == 14 &&
                  offsetof(DCB, ByteSize) == 18 && offsetof(DCB, EvtChar) == 25,
              "the system's settings record has the component's layout");
static_assert(sizeof(COMMTIMEOUTS) == sizeof(win32::TimeoutWords),
              "the system's time-outs record is five 32-bit words");

namespace win32 {

namespace {

// How long a cancelled wait may take to end before the caller goes on without it; the
// record stays with the port, so the operation may still end later. (Windows ends a cancelled
// operation at once; Wine on a pseudo-terminal does not end a pending WaitCommEvent at all.)
constexpr DWORD kCancelGrace = 1000;

// How long Close waits for operations that closing the handle ends.
constexpr DWORD kCloseGrace = 100;

// After a failure that happens at once (a port that is gone fails every call: under Wine
// after a hang-up with errors 21 and 109), the wait for line events pauses this long before it
// reports it, so that a caller that tries again does not spin.
constexpr DWORD kFailurePause = 50;

HANDLE ManualResetEvent() {
    return ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

} // namespace

struct CommPort::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Set by Close: every waiting call ends, and every later call fails.
    HANDLE closing = nullptr;
    std::atomic<bool> closed{false};
    // Calls hold it shared while they use the handle, never while they wait; Close takes it
    // alone before it closes the handle, so no call uses a handle value after its close.
    std::shared_mutex use;

    OVERLAPPED readOv{};
    std::vector<uint8_t> readBuffer;
    uint8_t* readDestination = nullptr;
    bool readPending = false;
    std::mutex readLock;

    OVERLAPPED writeOv{};
    std::vector<uint8_t> writeBuffer;
    bool writePending = false;
    std::mutex writeLock;

    OVERLAPPED waitOv{};
    DWORD waitMask = 0;
    bool waitPending = false;
    std::mutex waitLock;

    ~State() {
        for (HANDLE h : {closing, readOv.hEvent, writeOv.hEvent, waitOv.hEvent})
            if (h != nullptr)
                ::CloseHandle(h);
    }

    // Cancels the operation of `ov` and waits a little for it to end; true when it ended.
    bool Cancel(OVERLAPPED& ov) {
        ::CancelIoEx(handle, &ov);
        return ::WaitForSingleObject(ov.hEvent, kCancelGrace) == WAIT_OBJECT_0;
    }
};

std::unique_ptr<CommPort> CommPort::Open(const std::string& device, uint32_t& error) {
    auto s = std::make_shared<State>();
    s->closing = ManualResetEvent();
    s->readOv.hEvent = ManualResetEvent();
    s->writeOv.hEvent = ManualResetEvent();
    s->waitOv.hEvent = ManualResetEvent();
    if (!s->closing || !s->readOv.hEvent || !s->writeOv.hEvent || !s->waitOv.hEvent) {
        error = ::GetLastError();
        return nullptr;
    }
    s->handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (s->handle == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return nullptr;
    }
    error = 0;
    return std::unique_ptr<CommPort>(new CommPort(std::move(s)));
}

CommPort::CommPort(std::shared_ptr<State> state) : s_(std::move(state)) {}

CommPort::~CommPort() {
    Close();
}

uint32_t CommPort::Handle32() const {
    // Kernel handles fit in 32 bits (the system keeps them so for 32-bit programs).
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s_->handle));
}

uint32_t CommPort::LastError() {
    return ::GetLastError();
}

#define TORVEX_OPEN_OR_FAIL(failed)                                                                \
    std::shared_lock use(s_->use);                                                                 \
    if (s_->closed.load())                                                                         \
    return failed

bool CommPort::SetupComm(uint32_t inQueue, uint32_t outQueue) {
    TORVEX_OPEN_OR_FAIL(false);
    return ::SetupComm(s_->handle, inQueue, outQueue) != 0;
}

bool CommPort::PurgeComm(uint32_t flags) {
    TORVEX_OPEN_OR_FAIL(false);
    return ::PurgeComm(s_->handle, flags) != 0;
}

bool CommPort::GetCommState(DcbBytes& bytes) {
    TORVEX_OPEN_OR_FAIL(false);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(s_->handle, &dcb))
        return false;
    std::memcpy(bytes, &dcb, sizeof dcb);
    return true;
}

bool CommPort::SetCommState(const DcbBytes& bytes) {
    TORVEX_OPEN_OR_FAIL(false);
    DCB dcb;
    std::memcpy(&dcb, bytes, sizeof dcb);
    return ::SetCommState(s_->handle, &dcb) != 0;
}

bool CommPort::GetCommTimeouts(TimeoutWords& words) {
    TORVEX_OPEN_OR_FAIL(false);
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(s_->handle, &t))
        return false;
    std::memcpy(words, &t, sizeof t);
    return true;
}

bool CommPort::SetCommTimeouts(const TimeoutWords& words) {
    TORVEX_OPEN_OR_FAIL(false);
    COMMTIMEOUTS t;
    std::memcpy(&t, words, sizeof t);
    return ::SetCommTimeouts(s_->handle, &t) != 0;
}

bool CommPort::SetCommMask(uint32_t mask) {
    TORVEX_OPEN_OR_FAIL(false);
    return ::SetCommMask(s_->handle, mask) != 0;
}

bool CommPort::WaitCommEvent(uint32_t& mask, intptr_t wake) {
    mask = 0;
    const std::shared_ptr<State> s = s_; // a waiter keeps the records past Close
    std::lock_guard lock(s->waitLock);
    const HANDLE wakeEvent = reinterpret_cast<HANDLE>(wake);
    const HANDLE pause[] = {wakeEvent, s->closing};
    {
        std::shared_lock use(s->use);
        if (s->closed.load())
            return false;
        // A wait that a wake-up left behind is still the one to wait for.
        if (!s->waitPending) {
            ::ResetEvent(s->waitOv.hEvent);
            s->waitMask = 0;
            if (::WaitCommEvent(s->handle, &s->waitMask, &s->waitOv)) {
                mask = s->waitMask;
                return true;
            }
            if (::GetLastError() != ERROR_IO_PENDING) {
                use.unlock();
                ::WaitForMultipleObjects(2, pause, FALSE, kFailurePause);
                return false;
            }
            s->waitPending = true;
        }
    }
    const HANDLE events[] = {s->waitOv.hEvent, wakeEvent, s->closing};
    const DWORD which = ::WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) {
        {
            std::shared_lock use(s->use);
            if (!s->closed.load())
                ::CancelIoEx(s->handle, &s->waitOv);
        }
        if (::WaitForSingleObject(s->waitOv.hEvent, kCancelGrace) != WAIT_OBJECT_0)
            return false; // still pending: the next wait takes it over
    }
    s->waitPending = false;
    DWORD ignored = 0;
    std::shared_lock use(s->use);
    if (s->closed.load() || !::GetOverlappedResult(s->handle, &s->waitOv, &ignored, FALSE)) {
        use.unlock();
        if (which == WAIT_OBJECT_0)
            ::WaitForMultipleObjects(2, pause, FALSE, kFailurePause);
        return false;
    }
    mask = s->waitMask;
    return which == WAIT_OBJECT_0 || mask != 0;
}

bool CommPort::ClearCommError(uint32_t& errors, uint32_t* inQueue, uint32_t* outQueue) {
    errors = 0;
    TORVEX_OPEN_OR_FAIL(false);
    DWORD e = 0;
    COMSTAT stat{};
    if (!::ClearCommError(s_->handle, &e, &stat))
        return false;
    errors = e;
    if (inQueue)
        *inQueue = stat.cbInQue;
    if (outQueue)
        *outQueue = stat.cbOutQue;
    return true;
}

bool CommPort::EscapeCommFunction(uint32_t function) {
    TORVEX_OPEN_OR_FAIL(false);
    return ::EscapeCommFunction(s_->handle, function) != 0;
}

Io CommPort::ReadFile(uint8_t* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    TORVEX_OPEN_OR_FAIL(Io::Failed);
    std::lock_guard lock(s_->readLock);
    if (s_->readPending)
        return Io::Failed; // one read at a time
    if (s_->readBuffer.size() < count)
        s_->readBuffer.resize(count);
    ::ResetEvent(s_->readOv.hEvent);
    DWORD n = 0;
    if (::ReadFile(s_->handle, s_->readBuffer.data(), count, &n, &s_->readOv)) {
        std::memcpy(buffer, s_->readBuffer.data(), n);
        done = n;
        return Io::Done;
    }
    if (::GetLastError() != ERROR_IO_PENDING)
        return Io::Failed;
    s_->readPending = true;
    s_->readDestination = buffer;
    return Io::Pending;
}

Io CommPort::GetReadResult(uint32_t& done) {
    done = 0;
    TORVEX_OPEN_OR_FAIL(Io::Failed);
    std::lock_guard lock(s_->readLock);
    if (!s_->readPending)
        return Io::Failed;
    DWORD n = 0;
    if (!::GetOverlappedResult(s_->handle, &s_->readOv, &n, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE)
            return Io::Pending;
        s_->readPending = false;
        return Io::Failed;
    }
    s_->readPending = false;
    std::memcpy(s_->readDestination, s_->readBuffer.data(), n);
    done = n;
    return Io::Done;
}

Io CommPort::WriteFile(const uint8_t* data, uint32_t count, uint32_t& done) {
    done = 0;
    TORVEX_OPEN_OR_FAIL(Io::Failed);
    std::lock_guard lock(s_->writeLock);
    if (s_->writePending)
        return Io::Failed; // one write at a time
    s_->writeBuffer.assign(data, data + count);
    ::ResetEvent(s_->writeOv.hEvent);
    DWORD n = 0;
    if (::WriteFile(s_->handle, s_->writeBuffer.data(), count, &n, &s_->writeOv)) {
        done = n;
        return Io::Done;
    }
    if (::GetLastError() != ERROR_IO_PENDING)
        return Io::Failed;
    s_->writePending = true;
    return Io::Pending;
}

Io CommPort::GetWriteResult(uint32_t& done) {
    done = 0;
    const std::shared_ptr<State> s = s_; // a waiter keeps the records past Close
    std::lock_guard lock(s->writeLock);
    if (!s->writePending || s->closed.load())
        return Io::Failed;
    const HANDLE events[] = {s->writeOv.hEvent, s->closing};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        {
            std::shared_lock use(s->use);
            if (!s->closed.load())
                ::CancelIoEx(s->handle, &s->writeOv);
        }
        if (::WaitForSingleObject(s->writeOv.hEvent, kCancelGrace) != WAIT_OBJECT_0)
            return Io::Failed; // Close's closing of the handle ends it
    }
    s->writePending = false;
    std::shared_lock use(s->use);
    if (s->closed.load())
        return Io::Failed;
    DWORD n = 0;
    const bool ok = ::GetOverlappedResult(s->handle, &s->writeOv, &n, FALSE);
    done = n;
    return ok ? Io::Done : Io::Failed;
}

#undef TORVEX_OPEN_OR_FAIL

void CommPort::Close() {
    if (s_->closed.exchange(true))
        return;
    ::SetEvent(s_->closing);
    std::unique_lock use(s_->use);
    // Closing the handle ends whatever is still pending (a read nobody collected, a wait or a
    // write that a waiter is still cancelling).
    ::CloseHandle(s_->handle);
    bool ended = true;
    for (OVERLAPPED* ov : {&s_->readOv, &s_->writeOv, &s_->waitOv})
        if (!HasOverlappedIoCompleted(ov))
            ended = ::WaitForSingleObject(ov->hEvent, kCloseGrace) == WAIT_OBJECT_0 && ended;
    // An operation the system has not ended may still write its record: the records then
    // stay for the rest of the process (Wine's pending WaitCommEvent on a pseudo-terminal).
    if (!ended)
        new std::shared_ptr<State>(s_);
}

std::string SystemErrorText(uint32_t error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length && text ? std::wstring(text, length) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' ||
                             wide.back() == L' ' || wide.back() == L'\u3002'))
        wide.pop_back();
    if (wide.empty())
        return "error " + std::to_string(error);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string utf8(bytes, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), bytes, nullptr,
                          nullptr);
    return utf8;
}

} // namespace win32
