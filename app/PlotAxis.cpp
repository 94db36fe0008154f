#include "app/PlotAxis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Reads a number as the operator may type it in a settings box: blanks around it, an optional
// sign, either "." or "," as the decimal point; anything else is not a number.
std::optional<double> PlainNumber(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    std::replace(text.begin(), text.end(), ',', '.');
    if (text[0] == '+')
        text.erase(0, 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string ValueTitle(const std::string& convCode) {
    if (convCode == "0")
        return "値 (無変換)";
    if (convCode == "1")
        return "濃度";
    if (convCode == "2")
        return "電圧";
    return "値";
}

} // namespace

PlotAxis PlotAxisFor(const std::string& modeLetter, const std::string& intervalText,
                     const std::string& speedText, const std::string& pitchText,
                     const std::string& convCode) {
    PlotAxis axis;
    axis.YTitle = ValueTitle(convCode);
    const auto speed = PlainNumber(speedText);
    const auto interval = PlainNumber(intervalText);
    const double timeScale = modeLetter == "C" ? 1.0 : 1000.0;
    auto pitch = PlainNumber(pitchText);
    if (!pitch && speed && interval)
        pitch = *speed * *interval / timeScale;
    if (speed && *speed != 0 && pitch && *pitch != 0 && std::isfinite(*pitch)) {
        axis.Step = *pitch;
        axis.XTitle = "位置";
        axis.XUnit = "μm";
        return axis;
    }
    if (interval && *interval > 0) {
        axis.Step = *interval / timeScale;
        axis.XTitle = "時間";
        axis.XUnit = "ms";
    }
    return axis;
}

std::vector<double> PlotTicks(double lo, double hi, int approxCount) {
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || approxCount < 1)
        return ticks;
    const double raw = (hi - lo) / approxCount;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * magnitude;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * magnitude) {
            step = factor * magnitude;
            break;
        }
    }
    if (!(step > 0) || !std::isfinite(step))
        return ticks;
    // Multiplying the index by the step (not adding steps) keeps labels free of drift.
    // The tolerance keeps a tick that lies on an end but rounds just past it.
    const double slack = step * 1e-9;
    for (double k = std::ceil((lo - slack) / step); k * step <= hi + slack && ticks.size() < 100;
         ++k) {
        const double tick = k * step;
        ticks.push_back(std::abs(tick) < step * 1e-9 ? 0.0 : tick);
    }
    return ticks;
}

std::string PlotTickLabel(double value, double tickStep) {
    if (value == 0)
        return "0";
    const int leading = static_cast<int>(std::floor(std::log10(std::abs(value))));
    const int last = static_cast<int>(std::floor(std::log10(std::abs(tickStep)) + 1e-9));
    // Whole numbers keep all their digits rather than turning into an exponent.
    const int digits = std::clamp(std::max(leading - last, leading) + 1, 1, 15);
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}
