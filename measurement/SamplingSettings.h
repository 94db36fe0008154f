// The current measurement settings, mostly held as decimal text, and the operations that
// derive the instrument command and the read-outs from them.
#pragma once

#include <cstdint>
#include <string>

struct SamplingSettings {
    std::string ModeLetter = "C"; // "C" millisecond mode, "L" microsecond mode
    std::string IntervalText = "50";
    std::string IntervalParam; // empty until the first settings handler runs
    int32_t IntervalUnit = 10;
    std::string CountText = "100";
    std::string CountParam; // empty until the first settings handler runs
    std::string SpeedText = "0";
    double TimeScale = 1.0;
    std::string ConvCode = "0"; // "0" none, "1" density, "2" voltage
};

// Decimal text of the count div 10.
std::string NumData(const std::string& countText);
// Decimal text of the interval div IntervalUnit.
std::string SampI(const SamplingSettings& settings, const std::string& intervalText);
// Sampling pitch in micrometres.
std::string TableS(const SamplingSettings& settings, const std::string& speedText,
                   const std::string& intervalText);
// Measurement time in milliseconds.
std::string SamplingTime(const SamplingSettings& settings, const std::string& countText,
                         const std::string& intervalText);
// Measured length in millimetres.
std::string SamplingLength(const SamplingSettings& settings, const std::string& speedText,
                           const std::string& intervalText, const std::string& countText);
// The command text shown in the command read-out; the line sent adds one carriage return.
std::string CommandText(const SamplingSettings& settings);
