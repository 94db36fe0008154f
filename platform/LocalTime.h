// The calendar time of the machine's time zone, as each system gives it thread-safely.
#pragma once

#include <ctime>

std::tm LocalCalendarTime(std::time_t seconds);
