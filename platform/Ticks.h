// The millisecond tick count of the pacing waits.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start on the monotonic clock, wrapping modulo 2^32.
uint32_t GetTickCount();
