// The wait of the event pump that works on any Qt event dispatcher: a millisecond timer wakes
// the dispatcher, and a sleep takes the last fraction of a millisecond. The pumps of each
// system (EventPump.cpp on GLib, win32/EventPumpQt.cpp) use it where they have nothing finer.
#pragma once

#include <chrono>

// Handles events until `deadline`, as WaitForEventsUntil; without an application object it
// only sleeps.
void WaitForEventsByQtTimer(std::chrono::steady_clock::time_point deadline);
