#include "instrument/EndSignals.h"

#include <windows.h>

namespace {

HANDLE endEvent = nullptr;

BOOL WINAPI ControlHandler(DWORD) {
    // Every console event ends the instrument: Ctrl-C, Ctrl-Break, the console closed, a log-off
    // or a shutdown. The system ends the process soon after the last three in any case.
    ::SetEvent(endEvent);
    return TRUE;
}

} // namespace

void HoldEndSignals() {
    endEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(ControlHandler, TRUE);
}

void WaitForEndSignal() {
    ::WaitForSingleObject(endEvent, INFINITE);
}
