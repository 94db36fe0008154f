// The one way the program processes the main thread's pending events while it waits
// (pacing waits, pending reads, a full transmit queue). Call on the main thread only.
#pragma once

#include <chrono>

// Handles every event that is pending for the main thread, then returns.
void ProcessMessages();

// Blocks until an event arrives for the main thread or `timeout` has passed, handling
// what arrived. Without an application object it only sleeps.
void WaitForEvents(std::chrono::milliseconds timeout);
