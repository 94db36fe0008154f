// Helpers shared by the comm tests.
#pragma once

#include "comm/CommX.h"
#include "platform/EventPump.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

inline const std::string kAlreadyOpen = "ポートは、すでにオープンされています";
inline const std::string kCannotOpen = "ポートをオープンできませんでした";

// The message of the ECommError that `action` raises, or "(no error)".
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECommError& e) {
        return e.Message();
    }
    return "(no error)";
}

// Handles events until `done` holds or a generous limit passes (only there to end a broken
// test); the result of `done` at the end.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ProcessMessages();
        WaitForEvents(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits without handling events, for states the worker threads reach on their own.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
