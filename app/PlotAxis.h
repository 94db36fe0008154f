// The plot window's axes: what the x of a value number means for the settings of a run, and
// round tick positions. Plain values in and out, so the rules are testable without a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlotAxis {
    double Step = 1.0;           // the x of value number n (counted from 1) is n × Step
    std::string XTitle = "番号"; // what x is: "時間", "位置" or the plain value number
    std::string XUnit;           // "ms", "μm", or empty for the value number
    std::string YTitle = "値";
    // The values the run asked for, 0 when unknown: while the run is in progress the x axis
    // spans them from its start, so that the trace grows across a fixed axis.
    int64_t PlannedCount = 0;
};

// The axis of a run with these settings (as held in SamplingSettings when the run starts):
// a moving table (speed not zero) gives the position in μm with the sampling pitch as step,
// a standing table the time since the start in ms (the interval is in μs unless the mode
// letter is "C"). `pitchText` is what TableS gives for the speed and interval, so that the step
// is the pitch as shown; when it is empty the pitch is worked out from speed and interval.
// `convCode` is "0", "1" or "2". A speed or interval that is not a number falls back to the
// time, then to the value number.
PlotAxis PlotAxisFor(const std::string& modeLetter, const std::string& intervalText,
                     const std::string& speedText, const std::string& pitchText,
                     const std::string& convCode);

// Tick positions at multiples of 1, 2 or 5 × 10^k inside [lo, hi], about `approxCount` of
// them; empty when the range is empty or not finite.
std::vector<double> PlotTicks(double lo, double hi, int approxCount);

// The label of a tick, with just enough digits to tell neighbours `tickStep` apart.
std::string PlotTickLabel(double value, double tickStep);
