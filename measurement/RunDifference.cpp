/*
 * Subtracts a reference series from a run at the reference's x positions, interpolating the run
 * linearly when the steps differ, and finds the index nearest a given x.
 */
#include "measurement/RunDifference.h"

#include <algorithm>
#include <cmath>

RunDifference DifferenceFrom(const RunSeries& reference, const RunSeries& run) {
    RunDifference out;
    const size_t n = reference.Values.size();
    const size_t m = run.Values.size();
    if (n == 0 || m == 0)
        return out;
    // Equal steps pair values by index, so the longer series' tail is dropped.
    if (run.Step == reference.Step) {
        for (size_t i = 0; i < std::min(n, m); ++i) {
            const double d = run.Values[i] - reference.Values[i];
            if (std::isfinite(d)) {
                out.X.push_back(reference.X(i));
                out.Y.push_back(d);
            }
        }
        return out;
    }
    out.Interpolated = true;
    // Written negated so that a NaN step is rejected too.
    if (!(run.Step > 0) || !(reference.Step > 0))
        return out;
    for (size_t i = 0; i < n; ++i) {
        const double x = reference.X(i);
        // x = (k + 1 + t) × step between the run's values k and k + 1.
        const double position = x / run.Step - 1.0;
        // No extrapolation: three values at step 2 cover only x from 2 to 6.
        if (position < 0 || position > static_cast<double>(m - 1))
            continue;
        const size_t k = std::min(static_cast<size_t>(position), m - 1);
        const double t = position - static_cast<double>(k);
        // With t at 0 the next value is left out, since an infinite one times 0 would give NaN.
        const double value = k + 1 < m && t > 0
                                 ? run.Values[k] + (run.Values[k + 1] - run.Values[k]) * t
                                 : run.Values[k];
        const double d = value - reference.Values[i];
        if (std::isfinite(d)) {
            out.X.push_back(x);
            out.Y.push_back(d);
        }
    }
    return out;
}

long NearestIndex(const RunSeries& run, double x) {
    if (run.Values.empty())
        return -1;
    if (!(run.Step > 0))
        return 0;
    // The 1e-9 sends ties to the lower index: step 2 and x 5 give just under 1.5, hence 1.
    const double position = std::round(x / run.Step - 1.0 - 1e-9);
    return static_cast<long>(std::clamp(position, 0.0, static_cast<double>(run.Values.size() - 1)));
}
