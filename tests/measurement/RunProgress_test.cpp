/*
 * Checks the progress display of a run in three steps. PlanRun turns the settings' texts and the
 * bit rate into a target count and the lengths of the sampling and transfer phases. ProgressOf
 * combines that plan with the readings so far and the elapsed time into a permille value and the
 * texts shown, whose times have the form ClockText gives. All of it is plain calculation on
 * passed-in times, so no test waits on a clock.
 */
#include "measurement/RunProgress.h"

#include <gtest/gtest.h>

namespace {

SamplingSettings Millisecond(const char* count, const char* interval) {
    SamplingSettings settings;
    settings.ModeLetter = "C";
    settings.TimeScale = 1.0;
    settings.CountText = count;
    settings.IntervalText = interval;
    return settings;
}

// Differs from the millisecond settings only in mode letter and scale. The interval is divided by
// the scale: 600 × 1000 / 1000 gives 600 ms of sampling.
SamplingSettings Microsecond(const char* count, const char* interval) {
    SamplingSettings settings = Millisecond(count, interval);
    settings.ModeLetter = "L";
    settings.TimeScale = 1000.0;
    return settings;
}

} // namespace

// The measurement time is the whole run in the millisecond mode; in the microsecond mode the
// transfer at the line rate follows it: 8 bytes a record, 10 bits a byte.
TEST(RunProgress, PlansTheRunOfTheSettings) {
    const RunPlan ms = PlanRun(Millisecond("2000", "10"), 9600);
    EXPECT_EQ(ms.Target, 2000);
    EXPECT_FALSE(ms.Microsecond);
    EXPECT_EQ(ms.SamplingMs, 20000);
    EXPECT_EQ(ms.TransferMs, 0);
    const RunPlan us = PlanRun(Microsecond("600", "1000"), 9600);
    EXPECT_TRUE(us.Microsecond);
    EXPECT_EQ(us.SamplingMs, 600);
    EXPECT_EQ(us.TransferMs, 5000); // 600 × 80 bits at 9600 bit/s
    EXPECT_EQ(us.TotalMs(), 5600);
    // A count that is no number gives a target of 0 rather than an exception.
    EXPECT_EQ(PlanRun(Millisecond("x", "10"), 9600).Target, 0);
}

// In the millisecond mode the share follows the count, not the clock: 1000 of 2000 is 500 even at
// 10.4 s. In the microsecond mode it is time out of 5600 ms: 300 gives 53, sampling stops at 600
// (107) until a value arrives, and 300 of 600 values give (600 + 2500) / 5600 = 553. Shares are
// cut, not rounded, and end at 1000.
TEST(RunProgress, TellsTheShareAndTheTimesOfEachPhase) {
    const RunPlan ms = PlanRun(Millisecond("2000", "10"), 9600);
    const RunPlan us = PlanRun(Microsecond("600", "1000"), 9600);
    struct Row {
        const char* what;
        RunPlan plan;
        int32_t count;
        int64_t elapsed;
        int permille;
        const char* times;
        const char* phases;
        const char* line;
    } const rows[] = {
        {"start", ms, 0, 0, 0, "経過 0:00  残り 0:20", "", "0/2000  経過 0:00  残り 0:20"},
        {"half way", ms, 1000, 10400, 500, "経過 0:10  残り 0:10", "",
         "1000/2000  経過 0:10  残り 0:10"},
        {"a time to go is rounded up", ms, 1999, 19990, 999, "経過 0:19  残り 0:01", "",
         "1999/2000  経過 0:19  残り 0:01"},
        {"more than asked", ms, 2100, 21000, 1000, "経過 0:21  残り 0:00", "",
         "2100/2000  経過 0:21  残り 0:00"},
        {"sampling", us, 0, 300, 53, "経過 0:00  残り 0:06", "サンプリング中 0.6 s → 転送 5.0 s",
         "0/600  経過 0:00  残り 0:06"},
        {"sampling over, waiting for the first value", us, 0, 700, 107, "経過 0:00  残り 0:05",
         "サンプリング中 0.6 s → 転送 5.0 s", "0/600  経過 0:00  残り 0:05"},
        {"transfer", us, 300, 3200, 553, "経過 0:03  残り 0:03",
         "サンプリング 0.6 s → 転送中 5.0 s", "300/600  経過 0:03  残り 0:03"},
    };
    for (const Row& row : rows) {
        const ProgressTexts texts = ProgressOf(row.plan, row.count, row.elapsed);
        EXPECT_EQ(texts.Permille, row.permille) << row.what;
        EXPECT_EQ(texts.Times, row.times) << row.what;
        EXPECT_EQ(texts.Phases, row.phases) << row.what;
        EXPECT_EQ(texts.Line, row.line) << row.what;
    }
    EXPECT_EQ(ProgressOf(ms, 5, 0).Target, "／ 2000");
}

// Part seconds are dropped unless the second argument asks to round up: 59001 ms is then 60 s,
// shown as 1:00. Negative times count as zero.
TEST(RunProgress, ClockTextGrowsToHours) {
    EXPECT_EQ(ClockText(0), "0:00");
    EXPECT_EQ(ClockText(59999), "0:59");
    EXPECT_EQ(ClockText(59001, true), "1:00");
    EXPECT_EQ(ClockText(723000), "12:03");
    EXPECT_EQ(ClockText(3723000), "1:02:03");
    EXPECT_EQ(ClockText(-5), "0:00");
}
