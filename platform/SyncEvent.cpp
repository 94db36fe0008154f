/*
 * Builds a waitable event on an eventfd counter, where non-zero means signalled. Set adds one and
 * a read clears the whole count, so several Sets before a wait release just one auto-reset waiter.
 * A manual-reset event is never read by a wait and stays signalled until Reset.
 */
#include "platform/SyncEvent.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

SyncEvent::SyncEvent(bool manualReset)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

SyncEvent::~SyncEvent() {
    ::close(fd_);
}

void SyncEvent::Set() {
    uint64_t one = 1;
    // A full counter already means "signalled", so a failed write loses nothing.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void SyncEvent::Reset() {
    uint64_t value;
    // On an unsignalled event the non-blocking read fails with EAGAIN, which ends the loop.
    while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool SyncEvent::Wait(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    // Fixed once, so retries do not lengthen the wait. A negative timeout ignores it and waits
    // without limit.
    const auto deadline = clock::now() + timeout;
    for (;;) {
        int waitMs = -1;
        if (timeout.count() >= 0) {
            // Rounded up: 0.4 ms left polls for 1 ms instead of giving up early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (manualReset_)
            return true;
        uint64_t value;
        if (::read(fd_, &value, sizeof value) == sizeof value)
            return true;
        // Another waiter took the signal first: keep waiting for the time left.
        if (waitMs == 0)
            return false;
    }
}

void SyncEvent::WaitForAny(SyncEvent& a, SyncEvent& b) {
    pollfd p[2] = {{a.fd_, POLLIN, 0}, {b.fd_, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // If both are signalled, one return consumes both auto-reset events; the caller is not
        // told which one fired.
        for (int i = 0; i < 2; ++i) {
            SyncEvent& event = i == 0 ? a : b;
            if ((p[i].revents & POLLIN) && !event.manualReset_)
                event.Reset();
        }
        return;
    }
}
