/*
 * Tests command parsing, number formatting, the generated signal and the timing of replies without
 * a device or a real clock. Time is passed in as time points counted from t0, so the pacing tests
 * run at once and can probe the exact moment a value falls due. Reply::Produce appends the bytes
 * and readings that are due to the caller's containers and returns when to call again, or nothing
 * once the reply has ended.
 */
#include "instrument/Reply.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = Reply::Clock;

TEST(ParseCommand, AcceptsBothCommandFormsAndIgnoresAnythingElse) {
    using M = InstrumentMode;
    // Lines are given without their carriage return and must match as a whole. The rows also probe
    // limits: a last number of 99999 is accepted in the millisecond form and 100000 is not, and
    // zero, a sign or a blank in a number is refused.
    struct Row {
        const char* line;
        std::optional<InstrumentCommand> expected;
    } rows[] = {
        {"@C,1,,,,5,10,", InstrumentCommand{M::Millisecond, 5, 10}},
        {"@C,1,,,,9999,9999,", InstrumentCommand{M::Millisecond, 9999, 9999}},
        {"@C,1,,,,1,99999,", InstrumentCommand{M::Millisecond, 1, 99999}},
        {"@L,1,,,,10,10,1,", InstrumentCommand{M::Microsecond, 10, 10}},
        {"@L,1,,,,5,1500,1,", InstrumentCommand{M::Microsecond, 5, 1500}},
        {"", std::nullopt},
        {"B", std::nullopt},
        {"@C,1,,,,5,10", std::nullopt},    // the last comma is missing
        {"@C,1,,,,5,10,,", std::nullopt},  // one field too many
        {"@C,1,,,,5,10,1,", std::nullopt}, // the microsecond mode's eighth field
        {"@L,1,,,,5,10,", std::nullopt},   // ... missing in the microsecond mode
        {"@L,1,,,,5,10,2,", std::nullopt},
        {"@X,1,,,,5,10,", std::nullopt},
        {"@C,2,,,,5,10,", std::nullopt},
        {"@C,1,,x,,5,10,", std::nullopt},
        {"@C,1,,,,0,10,", std::nullopt},
        {"@C,1,,,,5,0,", std::nullopt},
        {"@C,1,,,,-5,10,", std::nullopt},
        {"@C,1,,,, 5,10,", std::nullopt},
        {"@C,1,,,,5,100000,", std::nullopt},
        {"C,1,,,,5,10,", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ParseCommand(row.line), row.expected) << row.line;
    }
}

TEST(FormatReading, GivesPlainDecimalTextWithoutNegativeZero) {
    EXPECT_EQ(FormatReading(1234.4, 0), "1234");
    EXPECT_EQ(FormatReading(1234.6, 0), "1235");
    EXPECT_EQ(FormatReading(12.5, 1), "12.5");
    // -0.4 rounds to negative zero, which ordinary formatting would print as "-0".
    EXPECT_EQ(FormatReading(-0.4, 0), "0");
    EXPECT_EQ(FormatReading(-3.0, 2), "-3.00");
    EXPECT_EQ(ReadingValue("12.5"), 12.5);
    // Text that is not wholly a number becomes NaN; it needs isnan because NaN does not equal
    // itself.
    EXPECT_TRUE(std::isnan(ReadingValue("12x4")));
    EXPECT_TRUE(std::isnan(ReadingValue("")));
}

// Builds a new signal on each call, so two calls with the same options and reply number start from
// the same state.
std::vector<double> Readings(const InstrumentOptions& options, uint64_t replyNumber, int count) {
    InstrumentSignal signal(options, replyNumber);
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(ReadingValue(signal.Next()));
    }
    return values;
}

TEST(InstrumentSignal, IsDeterministicPerSeedAndPlausible) {
    InstrumentOptions options;
    options.seed = 42;
    std::vector<double> first = Readings(options, 0, 2000);
    EXPECT_EQ(Readings(options, 0, 2000), first);
    // The reply number takes part in the sequence along with the seed, so a second reply does not
    // repeat the first.
    EXPECT_NE(Readings(options, 1, 2000), first) << "successive replies differ";
    options.seed = 43;
    EXPECT_NE(Readings(options, 0, 2000), first);
    for (double v : first) {
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 2047.0);
        ASSERT_EQ(v, std::round(v)) << "whole numbers without decimals";
    }
}

TEST(InstrumentSignal, OffsetShiftsEveryReadingAndZeroNoiseIsSmooth) {
    InstrumentOptions options;
    options.seed = 7;
    std::vector<double> plain = Readings(options, 0, 500);
    options.offset = 100;
    std::vector<double> shifted = Readings(options, 0, 500);
    for (size_t i = 0; i < plain.size(); ++i) {
        // Exact comparison works because readings without decimals are whole numbers, which a
        // double holds exactly at this size.
        ASSERT_EQ(shifted[i], plain[i] + 100) << i;
    }
    options.offset = 0;
    options.noise = 0;
    options.decimals = 1;
    std::vector<double> smooth = Readings(options, 0, 500);
    for (size_t i = 1; i < smooth.size(); ++i) {
        // The profile's steepest slope is 2π (420/400 + 150/57), about 23 per sample.
        ASSERT_LE(std::abs(smooth[i] - smooth[i - 1]), 24.0) << i;
    }
    EXPECT_NE(smooth[0], std::round(smooth[0])) << "one decimal is kept";
}

struct Produced {
    std::string bytes;
    std::vector<ReplyReading> readings;
    std::optional<Clock::time_point> next;
};

// Takes the earlier result and hands it back extended, so a test that passes p along compares the
// whole reply so far and not just the newest part. SIZE_MAX means no limit on room.
Produced ProduceAt(Reply& reply, Clock::time_point at, Produced produced = {}) {
    produced.next = reply.Produce(at, produced.bytes, produced.readings, SIZE_MAX);
    return produced;
}

TEST(Reply, MillisecondValuesFallDueOneIntervalApart) {
    InstrumentOptions options;
    options.values = {"10", "20", "30"};
    Clock::time_point t0{};
    Reply reply(InstrumentCommand{InstrumentMode::Millisecond, 5, 1}, options, 0, t0);
    Produced p = ProduceAt(reply, t0);
    // The leading byte is due at once; the first value waits a full interval. An interval of 5
    // means 50 ms, as it counts in steps of 10 ms.
    EXPECT_EQ(p.bytes, "\x06");
    EXPECT_EQ(p.next, t0 + 50ms);
    p = ProduceAt(reply, t0 + 49ms, p);
    EXPECT_EQ(p.bytes, "\x06");
    // One late call catches up: the values due at 50 ms and 100 ms both come out. The literal is
    // split because \x would otherwise take the digits of "10" as part of its hex number.
    p = ProduceAt(reply, t0 + 100ms, p);
    EXPECT_EQ(p.bytes, "\x06"
                       "10,20,");
    EXPECT_EQ(p.next, t0 + 150ms);
    // FIN comes along with the last value and has no interval of its own. The reply has three
    // values because the list replaces the 10 × 1 that the command asks for.
    p = ProduceAt(reply, t0 + 150ms, p);
    EXPECT_EQ(p.bytes, "\x06"
                       "10,20,30,FIN,");
    EXPECT_FALSE(p.next);
    EXPECT_TRUE(reply.Complete());
    ASSERT_EQ(p.readings.size(), 3u);
    EXPECT_EQ(p.readings[1].text, "20");
    EXPECT_EQ(p.readings[1].value, 20.0);
    // The offset counts from the start of the reply and includes the comma: 1 for the leading
    // byte, 3 for "10," and 3 for "20,".
    EXPECT_EQ(p.readings[1].endOffset, 7u);
}

TEST(Reply, FastMillisecondReplyIsDueAtOnceButRespectsTheRoom) {
    InstrumentOptions options;
    options.fast = true;
    options.values = {"1000"};
    Clock::time_point t0{};
    Reply reply(InstrumentCommand{InstrumentMode::Millisecond, 9999, 2}, options, 0, t0);
    // The value list sets the total, not the 10 × 2 = 20 of the command.
    EXPECT_EQ(reply.Total(), 1);
    options.values.clear();
    Reply flood(InstrumentCommand{InstrumentMode::Millisecond, 9999, 2}, options, 0, t0);
    std::string bytes;
    std::vector<ReplyReading> readings;
    // With room for 10 bytes the reply stops early and returns the current time: the rest is due
    // already and waits only for space.
    EXPECT_EQ(flood.Produce(t0, bytes, readings, 10), t0) << "held back by the room only";
    EXPECT_LT(readings.size(), 20u);
    // The second call resumes where the first stopped and appends to the same containers, so 20
    // readings are the sum of both calls.
    EXPECT_FALSE(flood.Produce(t0, bytes, readings, SIZE_MAX));
    EXPECT_EQ(readings.size(), 20u);
    EXPECT_TRUE(bytes.ends_with(",FIN,"));
}

TEST(Reply, MicrosecondReplyWaitsForTheMeasuringTimeThenComesWhole) {
    InstrumentOptions options;
    options.values = {"1.25"};
    options.extraValues = 1;
    Clock::time_point t0{};
    // 10 × 2 values at 5 × 100 µs: 10 ms of measuring.
    Reply reply(InstrumentCommand{InstrumentMode::Microsecond, 5, 2}, options, 0, t0);
    // The measuring time follows the command even though the list and the extra value yield just
    // two records: 20 × 500 µs = 10 ms, so at 9999 µs not even the leading byte has come.
    Produced p = ProduceAt(reply, t0 + 9999us);
    EXPECT_EQ(p.bytes, "");
    EXPECT_EQ(p.next, t0 + 10ms);
    p = ProduceAt(reply, t0 + 10ms, p);
    // The extra value starts the list again, hence 1.25 twice. In this mode each record ends in
    // ",00" and a carriage return.
    EXPECT_EQ(p.bytes, "\x06\r1.25,00\r1.25,00\rFIN\r");
}

TEST(Reply, StallDelaysTheValueAndEverythingAfterIt) {
    InstrumentOptions options;
    options.values = {"1", "2", "3", "4"};
    options.stallAt = 3;
    options.stallMs = 1000;
    Clock::time_point t0{};
    Reply reply(InstrumentCommand{InstrumentMode::Millisecond, 1, 1}, options, 0, t0);
    Produced p = ProduceAt(reply, t0 + 30ms);
    EXPECT_EQ(p.bytes, "\x06"
                       "1,2,");
    // Values are 10 ms apart, so the third was due at 30 ms; the stall moves it to 1030 ms and the
    // fourth from 40 to 1040 ms.
    EXPECT_EQ(p.next, t0 + 1030ms);
    p = ProduceAt(reply, t0 + 1029ms, p);
    EXPECT_EQ(p.bytes, "\x06"
                       "1,2,");
    p = ProduceAt(reply, t0 + 1030ms, p);
    EXPECT_EQ(p.bytes, "\x06"
                       "1,2,3,");
    EXPECT_EQ(p.next, t0 + 1040ms);
}

TEST(Reply, FaultsShapeTheReadings) {
    struct Row {
        const char* name;
        InstrumentOptions options;
        InstrumentMode mode;
        std::string expected;
    };
    // Every row starts from a fast reply with three fixed values, so one call at t0 yields all of
    // it.
    auto with = [](auto edit) {
        InstrumentOptions o;
        o.fast = true;
        o.values = {"1234", "5", "12.5"};
        edit(o);
        return o;
    };
    // Garbage overwrites the middle character, "1234" becoming "12x4", but is appended to the
    // one-digit "5". A break letter is inserted instead, giving "12B34". Extra values run through
    // the list again from its start, and a script replaces the whole reply, framing included.
    Row rows[] = {
        {"garbage", with([](auto& o) { o.garbageAt = 1; }), InstrumentMode::Millisecond,
         "\x06"
         "12x4,5,12.5,FIN,"},
        {"garbage short", with([](auto& o) { o.garbageAt = 2; }), InstrumentMode::Millisecond,
         "\x06"
         "1234,5x,12.5,FIN,"},
        {"break inside", with([](auto& o) { o.breakAt = 1; }), InstrumentMode::Millisecond,
         "\x06"
         "12B34,5,12.5,FIN,"},
        {"extra", with([](auto& o) { o.extraValues = 2; }), InstrumentMode::Millisecond,
         "\x06"
         "1234,5,12.5,1234,5,FIN,"},
        {"stop after", with([](auto& o) { o.stopAfter = 2; }), InstrumentMode::Millisecond,
         "\x06"
         "1234,5,"},
        {"stop at once", with([](auto& o) { o.stopAfter = 0; }), InstrumentMode::Microsecond,
         "\x06\r"},
        {"microsecond", with([](auto&) {}), InstrumentMode::Microsecond,
         "\x06\r1234,00\r5,00\r12.5,00\rFIN\r"},
        {"script", with([](auto& o) { o.script = std::string("X12.5,13\rFIN,"); }),
         InstrumentMode::Microsecond, "X12.5,13\rFIN,"},
    };
    for (const Row& row : rows) {
        Clock::time_point t0{};
        Reply reply(InstrumentCommand{row.mode, 1, 1}, row.options, 0, t0);
        Produced p = ProduceAt(reply, t0);
        EXPECT_EQ(p.bytes, row.expected) << row.name;
        // Complete means that nothing more will be sent; it also holds for replies that stop
        // without FIN.
        EXPECT_TRUE(reply.Complete()) << row.name;
    }
}

} // namespace
