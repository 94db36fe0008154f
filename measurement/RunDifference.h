// Runs compared with a reference run: each run's difference from the reference, point by point
// where the x values match and otherwise at the reference's x values by straight-line
// interpolation between the run's two neighbouring points.
#pragma once

#include <span>
#include <vector>

// A run as the graph draws it: value number n (from 1) at x = n × Step.
struct RunSeries {
    std::vector<double> Values;
    double Step = 1.0;
    double X(size_t index) const { return static_cast<double>(index + 1) * Step; }
};

struct RunDifference {
    std::vector<double> X;
    std::vector<double> Y;     // the run's value minus the reference's, at X
    bool Interpolated = false; // the run's x values differ from the reference's
};

// `run` minus `reference`: at the reference's x values within the run's range; point by point
// (no interpolation) when both have the same step. Values that are not finite give no point.
RunDifference DifferenceFrom(const RunSeries& reference, const RunSeries& run);

// The index of the value of `run` whose x is nearest to `x` (the lower one of a tie); -1 for
// an empty run.
long NearestIndex(const RunSeries& run, double x);
