// The one way the program processes the main thread's pending events while it waits
// (pacing waits, pending reads, a full transmit queue), and the one way worker threads hand
// events to the main thread. Call the waits on the main thread only.
#pragma once

#include <chrono>

class QEvent;
class QObject;

// Handles every event that is pending for the main thread, then returns.
void ProcessMessages();

// Blocks until an event arrives for the main thread or `timeout` has passed, handling
// what arrived. Without an application object it only sleeps.
void WaitForEvents(std::chrono::milliseconds timeout);

// The same up to a point in time. Where Qt runs on GLib the wait is a single poll() that ends
// at `deadline` to the microsecond; elsewhere a millisecond timer and, for the last fraction of
// a millisecond, a sleep.
void WaitForEventsUntil(std::chrono::steady_clock::time_point deadline);

// Posts `event` (ownership passes) to `receiver`, which lives on the main thread; any thread.
// While the main thread sleeps in a wait that ends by itself within a few milliseconds, the
// event is handed over when that sleep ends instead of waking it early; the order of events
// posted this way is kept.
void PostToMainThread(QObject* receiver, QEvent* event);

// Deletes the events that PostToMainThread still holds back for `receiver`; main thread only,
// before `receiver` is deleted.
void DropHeldEvents(QObject* receiver);
