/*
 * Uses localtime_r, which fills the caller's own buffer, not shared storage.
 */
#include "platform/LocalTime.h"

std::tm LocalCalendarTime(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}
