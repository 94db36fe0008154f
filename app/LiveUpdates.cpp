/*
 * Paces the window's updates and hands over what has gathered between them.
 */
#include "app/LiveUpdates.h"

#include <algorithm>
#include <utility>

std::chrono::milliseconds LiveUpdates::WaitFrom(Clock::time_point now) const {
    const auto elapsed = now - shown_;
    if (elapsed >= MinGap)
        return std::chrono::milliseconds(0);
    // Rounded up: after 99.5 ms the wait is 1 ms, not 0, which would end before Due holds.
    return std::chrono::ceil<std::chrono::milliseconds>(MinGap - elapsed);
}

LiveUpdates::Batch LiveUpdates::Take(Clock::time_point now) {
    shown_ = now;
    if (pending_.Count)
        shownCount_ = pending_.Count;
    return std::exchange(pending_, Batch{});
}

void LiveUpdates::Reset() {
    pending_ = Batch{};
    shownCount_.reset();
    shown_ = Clock::time_point{};
}
