// Worker threads that end on their own after they were told to stop (the serial component's
// transmit and receive threads). The process joins them at exit, so a thread still lingering
// when main() returns never runs into destroyed globals.
#pragma once

#include <chrono>
#include <functional>

// Starts `body` on a new thread; throws std::system_error when the thread cannot be created.
void StartWorkerThread(std::function<void()> body);

// Waits for `duration`, cut short when the process is exiting.
void LingerUnlessExiting(std::chrono::milliseconds duration);

// Waits until every worker thread started so far has ended, at most `timeout`; true if all did.
bool WaitForWorkerThreads(std::chrono::milliseconds timeout);

// Makes `count` calls of StartWorkerThread, after the next `after` ones, fail as if the system
// refused the thread.
void FailWorkerThreadStartsForTesting(int count, int after = 0);
