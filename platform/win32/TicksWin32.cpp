// The tick count on Windows is the system's own. This file cannot include <windows.h>, whose
// GetTickCount has another return type, so it declares the one function it calls.
#include "platform/Ticks.h"

extern "C" __declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);

uint32_t GetTickCount() {
    // The low 32 bits of the 64-bit count are the 32-bit count, wrapping the same way.
    return static_cast<uint32_t>(::GetTickCount64());
}
