#include "app/PlotAxis.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(PlotAxisFor, ChoosesTimeOrPositionAndItsStep) {
    struct Row {
        const char *mode, *interval, *speed, *pitch;
        double step;
        const char *title, *unit;
    };
    const Row rows[] = {
        // A standing table in the millisecond mode: the interval is already in ms.
        {"C", "50", "0", "0", 50, "時間", "ms"},
        {"C", "99990", "0", "0", 99990, "時間", "ms"},
        // The microsecond mode gives fractions of a millisecond.
        {"L", "500", "0", "0", 0.5, "時間", "ms"},
        {"L", "1000", "0", "0", 1, "時間", "ms"},
        {"L", "25000", "0", "0", 25, "時間", "ms"},
        // A moving table: the sampling pitch in μm, whatever the mode.
        {"C", "50", "0.1", "5", 5, "位置", "μm"},
        {"L", "1000", "0.1", "0.1", 0.1, "位置", "μm"},
        {"L", "500", "0.02", "0.01", 0.01, "位置", "μm"},
        {"C", "50", " 1,0 ", "50", 50, "位置", "μm"},
        // A zero typed otherwise is still a standing table (the data file would say μｍ).
        {"C", "50", "0.0", "0", 50, "時間", "ms"},
        // A speed that is not a number leaves the table position unknown.
        {"C", "50", "", "5", 50, "時間", "ms"},
        {"C", "50", "abc", "5", 50, "時間", "ms"},
        // Without the pitch text the pitch follows from speed and interval.
        {"L", "1000", "0.1", "", 0.1, "位置", "μm"},
        {"C", "50", "0.2", "", 10, "位置", "μm"},
        // Without a usable interval only the value number is left.
        {"C", "", "0", "0", 1, "番号", ""},
        {"C", "0", "0", "0", 1, "番号", ""},
    };
    for (const Row& row : rows) {
        const PlotAxis axis = PlotAxisFor(row.mode, row.interval, row.speed, row.pitch, "0");
        SCOPED_TRACE(std::string(row.mode) + " " + row.interval + " " + row.speed);
        EXPECT_DOUBLE_EQ(axis.Step, row.step);
        EXPECT_EQ(axis.XTitle, row.title);
        EXPECT_EQ(axis.XUnit, row.unit);
    }
}

TEST(PlotAxisFor, NamesTheValueAfterTheConversion) {
    EXPECT_EQ(PlotAxisFor("C", "50", "0", "0", "0").YTitle, "値 (無変換)");
    EXPECT_EQ(PlotAxisFor("C", "50", "0", "0", "1").YTitle, "濃度");
    EXPECT_EQ(PlotAxisFor("C", "50", "0", "0", "2").YTitle, "電圧");
    EXPECT_EQ(PlotAxisFor("C", "50", "0", "0", "x").YTitle, "値");
}

TEST(PlotTicks, FallOnRoundNumbersInsideTheRange) {
    EXPECT_EQ(PlotTicks(0, 10, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(PlotTicks(-1, 1, 4), (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
    EXPECT_EQ(PlotTicks(3, 97, 2), (std::vector<double>{50}));
    // An end that a product of the step misses by rounding still gets its tick.
    const std::vector<double> fine = PlotTicks(0.1, 0.35, 5);
    ASSERT_EQ(fine.size(), 6u);
    EXPECT_NEAR(fine.back(), 0.35, 1e-12);
    EXPECT_TRUE(PlotTicks(1, 1, 5).empty());
    EXPECT_TRUE(PlotTicks(2, 1, 5).empty());
    EXPECT_TRUE(PlotTicks(0, NAN, 5).empty());
    EXPECT_EQ(PlotTicks(0, 1e300, 5).size(), 6u);
}

TEST(PlotTickLabel, ShowsTheDigitsThatTellTicksApart) {
    EXPECT_EQ(PlotTickLabel(0, 0.1), "0");
    EXPECT_EQ(PlotTickLabel(0.3, 0.1), "0.3");
    EXPECT_EQ(PlotTickLabel(-0.5, 0.5), "-0.5");
    EXPECT_EQ(PlotTickLabel(150, 50), "150");
    EXPECT_EQ(PlotTickLabel(1000000.2, 0.1), "1000000.2");
    EXPECT_EQ(PlotTickLabel(2.5e-7, 5e-8), "2.5e-07");
}
