#include "app/LiveUpdates.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// 2,000 values at 10 ms a value, the count told on every pass of the waits in between: the
// window is updated at most once every gap (100 ms), every value and line reaches it once, in
// order, and the count only when it changed.
TEST(LiveUpdates, ARunIsShownAtMostOnceEveryGap) {
    LiveUpdates live;
    auto now = LiveUpdates::Clock::time_point{} + 1h;
    int updates = 0, countSets = 0;
    std::vector<double> values;
    std::vector<std::string> lines;
    auto show = [&] {
        if (!live.Due(now))
            return;
        const LiveUpdates::Batch batch = live.Take(now);
        ++updates;
        countSets += batch.Count.has_value();
        values.insert(values.end(), batch.Values.begin(), batch.Values.end());
        lines.insert(lines.end(), batch.Lines.begin(), batch.Lines.end());
    };
    for (int n = 1; n <= 2000; ++n) {
        live.Value(n);
        if (n % 10 == 0)
            live.Line(std::to_string(n));
        for (int pass = 0; pass < 10; ++pass) {
            live.Count(n);
            show();
            now += 1ms;
        }
    }
    now += LiveUpdates::MinGap; // what came after the last update waits for the next
    show();
    const int gap = static_cast<int>(LiveUpdates::MinGap.count());
    EXPECT_LE(updates, 20000 / gap + 2);
    EXPECT_GE(updates, 20000 / gap - 1);
    EXPECT_EQ(countSets, updates);
    ASSERT_EQ(values.size(), 2000u);
    for (int n = 1; n <= 2000; ++n)
        EXPECT_EQ(values[n - 1], n);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.back(), "2000");
}

TEST(LiveUpdates, TheSameCountIsNotShownAgainAndANewRunStartsAfresh) {
    LiveUpdates live;
    const auto now = LiveUpdates::Clock::time_point{} + 1h;
    live.Count(5);
    ASSERT_TRUE(live.Due(now));
    EXPECT_EQ(live.Take(now).Count, 5);
    live.Count(5);
    EXPECT_FALSE(live.Pending());
    EXPECT_EQ(live.WaitFrom(now + 10ms), LiveUpdates::MinGap - 10ms);
    live.Reset();
    live.Count(5);
    EXPECT_TRUE(live.Due(now + 1ms)); // the count was emptied with the run's start
}
