// SyncEvent on Windows: a Win32 event object. Its handle stands in Fd()'s place, which the
// system allows: kernel handles keep to 32 bits so that 32-bit programs can share them.
#include "platform/SyncEvent.h"
#include "platform/win32/SyncEventHandle.h"

#include <stdexcept>
#include <system_error>
#include <windows.h>

namespace {

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

} // namespace

SyncEvent::SyncEvent(bool manualReset)
    : fd_(static_cast<int>(reinterpret_cast<intptr_t>(
          ::CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)))),
      manualReset_(manualReset) {
    if (fd_ == 0)
        throw std::system_error(int(::GetLastError()), std::system_category(), "CreateEvent");
}

SyncEvent::~SyncEvent() {
    ::CloseHandle(HandleOf(fd_));
}

void SyncEvent::Set() {
    ::SetEvent(HandleOf(fd_));
}

void SyncEvent::Reset() {
    ::ResetEvent(HandleOf(fd_));
}

bool SyncEvent::Wait(std::chrono::milliseconds timeout) {
    DWORD ms = INFINITE;
    if (timeout.count() >= 0)
        ms = timeout.count() >= INFINITE ? INFINITE - 1 : DWORD(timeout.count());
    // An automatic-reset event is reset by the wait that sees it.
    return ::WaitForSingleObject(HandleOf(fd_), ms) == WAIT_OBJECT_0;
}

void SyncEvent::WaitForAny(SyncEvent& a, SyncEvent& b) {
    const HANDLE events[] = {HandleOf(a.fd_), HandleOf(b.fd_)};
    const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    // The wait resets the automatic one it ended on; the other may be signalled as well.
    SyncEvent& other = which == WAIT_OBJECT_0 ? b : a;
    if (!other.manualReset_)
        ::WaitForSingleObject(HandleOf(other.fd_), 0);
}

intptr_t SyncEventHandle(const SyncEvent& event) {
    return static_cast<intptr_t>(event.Fd());
}
