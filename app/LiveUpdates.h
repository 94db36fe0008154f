// What a run shows while it receives, gathered between two updates of the window: the count,
// the lines for the received-values pane and the values for the graph. The window shows them
// at most once every MinGap (10 times a second, as the graph is redrawn), so that a run's cost
// does not grow with the pace of its values: each update costs the window and the X server
// about the same whatever it shows, so the rate of updates sets what a run costs them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class LiveUpdates {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MinGap{100};

    struct Batch {
        std::optional<int32_t> Count; // set when the count shown changed
        std::vector<std::string> Lines;
        std::vector<double> Values;
        bool Empty() const { return !Count && Lines.empty() && Values.empty(); }
    };

    void Count(int32_t number) {
        if (number != shownCount_)
            pending_.Count = number;
        else
            pending_.Count.reset();
    }
    void Line(std::string line) { pending_.Lines.push_back(std::move(line)); }
    void Value(double value) { pending_.Values.push_back(value); }

    bool Pending() const { return !pending_.Empty(); }
    // True when something waits and the last update is at least MinGap before `now`.
    bool Due(Clock::time_point now) const { return Pending() && now - shown_ >= MinGap; }
    // How long after `now` the next update may happen.
    std::chrono::milliseconds WaitFrom(Clock::time_point now) const;
    // Takes what waits, as shown at `now`.
    Batch Take(Clock::time_point now);
    // A new run: nothing waits and the count shows nothing.
    void Reset();

private:
    Batch pending_;
    std::optional<int32_t> shownCount_;
    Clock::time_point shown_{};
};
