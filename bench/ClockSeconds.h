// Seconds on one of the clocks of clock_gettime: the CPU time of the process or of the calling
// thread, or the monotonic clock.
#pragma once

#include <ctime>

inline double ClockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
