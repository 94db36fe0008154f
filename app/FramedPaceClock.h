// The run loop's clock in the window: the system's, except that the values arriving between
// two frames of the live view are left waiting and read together at the frame, so that the
// main thread wakes about once a frame rather than once a value. A loop that reads them late
// reads them as one that was held up does: every value is read, in order, and none before its
// deadline.
#pragma once

#include "measurement/ReceiveLoops.h"

#include <chrono>
#include <functional>
#include <utility>

class FramedPaceClock final : public PaceClock {
public:
    // `untilFrame` shows what the loop read since the last frame when one is due, and tells how
    // long until the next one; 0 while nothing is being shown.
    explicit FramedPaceClock(std::function<std::chrono::milliseconds()> untilFrame)
        : untilFrame_(std::move(untilFrame)) {}

    uint32_t Ticks() override { return system_.Ticks(); }
    void ProcessMessages() override { system_.ProcessMessages(); }
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        ++waits_;
        system_.WaitForEvents(timeout);
    }
    void Sleep(std::chrono::milliseconds timeout) override {
        ++waits_;
        system_.Sleep(timeout);
    }
    std::chrono::milliseconds GatherFor() override { return untilFrame_(); }

    // How many times the loop has waited.
    int Waits() const { return waits_; }

private:
    int waits_ = 0;
    PaceClock& system_ = SystemPaceClock();
    std::function<std::chrono::milliseconds()> untilFrame_;
};
