// A small event object for the serial threads: signalled by one thread, waited for by another,
// with a descriptor that poll()/epoll can watch beside a device.
#pragma once

#include <chrono>

class SyncEvent {
public:
    // An automatic-reset event is reset by the wait that sees it; a manual-reset one stays set.
    explicit SyncEvent(bool manualReset = false);
    ~SyncEvent();
    SyncEvent(const SyncEvent&) = delete;
    SyncEvent& operator=(const SyncEvent&) = delete;

    void Set();
    void Reset();

    // True when the event was signalled within `timeout` (negative: no limit).
    bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    // Waits without limit until `a` or `b` is signalled, and resets the one that was (both, when
    // both were and both reset automatically).
    static void WaitForAny(SyncEvent& a, SyncEvent& b);

    // Readable while the event is signalled.
    int Fd() const { return fd_; }

private:
    int fd_;
    bool manualReset_;
};
