/*
 * Checks with small tables that a run is subtracted from a reference point by point when both have
 * the same step, and by linear interpolation at the reference's positions when they differ, and
 * that a position maps to the nearest value of a run. A series is a list of values and a step; its
 * first value lies at one step, not at 0.
 */
#include "measurement/RunDifference.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(RunDifference, MatchingXIsPointByPointAndOtherXIsInterpolatedAtTheReference) {
    struct Row {
        const char* what;
        RunSeries reference, run;
        std::vector<double> x, y;
        bool interpolated;
    };
    // NaN never equals itself, so the vectors compare equal only because the point at 20 is left
    // out of both X and Y.
    const double nan = std::nan("");
    const Row rows[] = {
        {"same step", {{1, 2, 3}, 10}, {{2, 2, 5}, 10}, {10, 20, 30}, {1, 0, 2}, false},
        {"shorter run", {{1, 2, 3}, 10}, {{2, 2}, 10}, {10, 20}, {1, 0}, false},
        {"a value that is no number", {{1, 2, 3}, 10}, {{2, nan, 5}, 10}, {10, 30}, {1, 2}, false},
        // The run at 5, 10, 15, 20: the reference's 10 and 20 fall on points, 30 beyond the run.
        {"half the step", {{1, 2, 3}, 10}, {{0, 4, 8, 12}, 5}, {10, 20}, {3, 10}, true},
        // The run at 20, 40: the reference's 10 lies before it, 30 between 20 and 40.
        {"twice the step", {{1, 2, 3, 4}, 10}, {{2, 6}, 20}, {20, 30, 40}, {0, 1, 2}, true},
        {"empty", {{}, 10}, {{1}, 10}, {}, {}, false},
    };
    for (const Row& row : rows) {
        const RunDifference d = DifferenceFrom(row.reference, row.run);
        EXPECT_EQ(d.X, row.x) << row.what;
        EXPECT_EQ(d.Y, row.y) << row.what;
        EXPECT_EQ(d.Interpolated, row.interpolated) << row.what;
    }
}

TEST(RunDifference, TheNearestValueOfARunToAnX) {
    const RunSeries run{{5, 6, 7, 8}, 10};
    struct Row {
        double x;
        long index;
    };
    // The values lie at 10, 20, 30 and 40. The midpoint 15 goes to the lower index, and positions
    // outside the run go to its first or last value.
    const Row rows[] = {{-100, 0}, {10, 0}, {14.9, 0}, {15, 0}, {15.1, 1}, {40, 3}, {1e9, 3}};
    for (const Row& row : rows)
        EXPECT_EQ(NearestIndex(run, row.x), row.index) << row.x;
    EXPECT_EQ(NearestIndex(RunSeries{{}, 10}, 3), -1);
}

} // namespace
