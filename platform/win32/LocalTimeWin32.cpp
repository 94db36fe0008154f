/*
 * Converts through localtime_s, which fills the caller's own struct, not a shared one.
 */
#include "platform/LocalTime.h"

std::tm LocalCalendarTime(std::time_t seconds) {
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}
