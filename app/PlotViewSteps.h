// What the whole drawing of the graph and its live drawing both reckon with: the usable step
// between values, the values an x range shows, and the painter's pixel limit.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <utility>

namespace plot_view {

// Pixel coordinates are kept well inside the painter's fixed-point range.
constexpr double PixelLimit = 1e7;

inline double UsableStep(double step) {
    return std::isfinite(step) && step != 0 ? step : 1.0;
}

// The value numbers (from 1) whose x lies in [x0, x1], widened by one on each side so
// that a line can run on to the edge; as [first, last], empty when first > last.
inline std::pair<qsizetype, qsizetype> VisibleNumbers(qsizetype count, double step, double x0,
                                                      double x1) {
    double a = x0 / step, b = x1 / step;
    if (a > b)
        std::swap(a, b);
    const double first = std::clamp(std::ceil(a) - 1, 1.0, static_cast<double>(count) + 1);
    const double last = std::clamp(std::floor(b) + 1, 0.0, static_cast<double>(count));
    return {static_cast<qsizetype>(first), static_cast<qsizetype>(last)};
}

} // namespace plot_view
