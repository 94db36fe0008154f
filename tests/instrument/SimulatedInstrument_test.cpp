/*
 * Drives a running SimulatedInstrument over its pseudo-terminal: a test sends commands through a
 * SlaveLine, collects the bytes that come back and compares them with the instrument's own record
 * of what it sent. The instrument works beside the test, so a test first waits for a state in the
 * record or for a byte total and only then checks the outcome. Most tests set up with
 * StartInstrument, and ReadWholeReply gathers a finished reply.
 */
#include "instrument/SimulatedInstrument.h"
#include "tests/instrument/SlaveLine.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 20s; // only a safety net against a hanging test

bool IsNumber(const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // strtod must use up the whole text. The check for empty text is needed because there the end
    // pointer equals the end of the string without any number read.
    return !text.empty() && end == text.c_str() + text.size();
}

// Members are destroyed in reverse order, so the line closes its end before the instrument goes
// away.
struct Started {
    std::unique_ptr<SimulatedInstrument> instrument;
    std::unique_ptr<SlaveLine> line;
};

Started StartInstrument(InstrumentOptions options) {
    Started s;
    s.instrument = std::make_unique<SimulatedInstrument>(std::move(options));
    // Start() comes before SlavePath(), since the line opens the path the started instrument
    // offers.
    s.instrument->Start();
    s.line = std::make_unique<SlaveLine>(s.instrument->SlavePath());
    return s;
}

// Reads until the instrument has ended `replies` replies and every byte it wrote has arrived;
// returns what arrived since the line last forgot.
std::string ReadWholeReply(Started& s, int replies = 1) {
    // Waits in two stages, because a reply that has ended may still have bytes under way in the
    // terminal. The predicate ignores the text and asks the instrument; the byte total then tells
    // how much must arrive.
    s.line->ReadUntil([&](const std::string&) { return s.instrument->RepliesEnded() >= replies; });
    // The wait accepts more replies than asked, so this also catches an unexpected extra one,
    // besides a timeout.
    EXPECT_EQ(s.instrument->RepliesEnded(), replies);
    return s.line->ReadUntilTotal(s.instrument->BytesWritten());
}

TEST(SimulatedInstrument, RepliesInTheFramingOfEachMode) {
    // The expected count is ten times the number of samples in the command: "@C,1,,,,5,3," gives
    // 30, and "@L,1,,,,5,2,1," gives 20, where the final 1 is a fixed field.
    struct Row {
        const char* name;
        bool fast;
        int lineRate;
        int decimals;
        const char* command;
        bool microsecond;
        size_t count;
    } rows[] = {
        {"paced milliseconds", false, 0, 0, "@C,1,,,,1,2,", false, 20},
        {"fast milliseconds", true, 0, 1, "@C,1,,,,5,3,", false, 30},
        {"milliseconds at 9600 bit/s", true, 9600, 0, "@C,1,,,,1,1,", false, 10},
        {"microseconds", false, 0, 0, "@L,1,,,,5,2,1,", true, 20},
        {"microseconds at 9600 bit/s", false, 9600, 2, "@L,1,,,,5,1,1,", true, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InstrumentOptions options;
        options.fast = row.fast;
        options.lineRate = row.lineRate;
        options.decimals = row.decimals;
        Started s = StartInstrument(options);
        s.line->Send(std::string(row.command) + "\r");
        std::string bytes = ReadWholeReply(s);

        ParsedReply reply =
            row.microsecond ? ParseMicrosecondReply(bytes) : ParseMillisecondReply(bytes);
        EXPECT_EQ(reply.leading, row.microsecond ? "\x06\r" : "\x06");
        EXPECT_TRUE(reply.fin);
        EXPECT_EQ(reply.rest, "");
        EXPECT_EQ(reply.readings.size(), row.count);
        for (const std::string& text : reply.readings) {
            ASSERT_TRUE(IsNumber(text)) << text;
            // A decimal point must appear exactly when decimals were asked for.
            ASSERT_EQ(text.find('.') != std::string::npos, row.decimals > 0) << text;
        }
        InstrumentRecord record = s.instrument->Record();
        EXPECT_EQ(record.sentTexts, reply.readings);
        ASSERT_EQ(record.sentValues.size(), reply.readings.size());
        for (size_t i = 0; i < reply.readings.size(); ++i) {
            // Both sides are conversions of the same text, so the doubles can be compared exactly.
            EXPECT_EQ(record.sentValues[i], std::strtod(reply.readings[i].c_str(), nullptr));
        }
        EXPECT_EQ(record.sentBytes, bytes);
        EXPECT_EQ(record.commandLines, std::vector<std::string>{row.command});
        EXPECT_EQ(record.replies, 1);
        EXPECT_FALSE(record.replying);
        EXPECT_EQ(record.breaks, 0);
    }
}

TEST(SimulatedInstrument, FloodsTheLargestMillisecondReplyWhenFast) {
    InstrumentOptions options;
    options.fast = true;
    Started s = StartInstrument(options);
    s.line->Send("@C,1,,,,1,9999,\r");
    ParsedReply reply = ParseMillisecondReply(ReadWholeReply(s));
    EXPECT_TRUE(reply.fin);
    // 10 × 9999 values, the most that a four-digit sample number gives.
    ASSERT_EQ(reply.readings.size(), 99990u);
    EXPECT_EQ(s.instrument->SentTexts(), reply.readings);
}

TEST(SimulatedInstrument, IgnoresGarbledLinesAndAnswersTheNextCommand) {
    Started s = StartInstrument(InstrumentOptions{.fast = true});
    // Before the valid command come an unknown word, a zero interval, an unknown letter, a missing
    // last comma and 300 letters without meaning. The line feed at the very end must not count as
    // a further line.
    s.line->Send("hello\r@C,1,,,,0,1,\r@X,1,,,,1,1,\r@C,1,,,,1,1\r" + std::string(300, 'z') +
                 "\r@C,1,,,,1,1,\r\n");
    ParsedReply reply = ParseMillisecondReply(ReadWholeReply(s));
    EXPECT_EQ(reply.leading, "\x06") << "nothing came before the reply";
    EXPECT_TRUE(reply.fin);
    EXPECT_EQ(reply.readings.size(), 10u);
    InstrumentRecord record = s.instrument->Record();
    EXPECT_EQ(record.replies, 1);
    // The record keeps refused lines as well as the one answered.
    EXPECT_EQ(record.commandLines,
              (std::vector<std::string>{"hello", "@C,1,,,,0,1,", "@X,1,,,,1,1,", "@C,1,,,,1,1",
                                        "@C,1,,,,1,1,"}))
        << "the overlong line is dropped whole";
}

TEST(SimulatedInstrument, HoldsEachValueUntilItsIntervalHasPassed) {
    // 10 s a value: the break that follows the leading byte finds no value sent.
    Started s = StartInstrument({});
    s.line->Send("@C,1,,,,1000,1,\r");
    // The leading byte shows that the reply has begun, so the break that follows meets a reply in
    // progress and not an idle instrument.
    s.line->ReadUntilSize(1);
    s.line->Send("B\r");
    EXPECT_EQ(s.line->ReadUntilEndsWith("B"), "\x06"
                                              "B");
    // A reply cut by a break counts as ended, which is why the next one is awaited as number 2.
    EXPECT_TRUE(s.instrument->WaitForReplies(1, kLimit));
    InstrumentRecord record = s.instrument->Record();
    EXPECT_EQ(record.breaks, 1);
    EXPECT_TRUE(s.instrument->BreakSeen());
    EXPECT_TRUE(record.sentTexts.empty());

    // The instrument answers the next command in full after a break.
    s.line->Forget();
    // After Forget() the line returns the second reply alone, while the instrument's counters run
    // on.
    s.line->Send("@C,1,,,,1,1,\r");
    ParsedReply reply = ParseMillisecondReply(ReadWholeReply(s, 2));
    EXPECT_EQ(reply.readings.size(), 10u);
    EXPECT_TRUE(reply.fin);
}

TEST(SimulatedInstrument, BreakCutsAFloodAtOnceAndIsAnsweredWhenIdle) {
    Started s = StartInstrument(InstrumentOptions{.fast = true});
    s.line->Send("B\r");
    // An idle instrument answers a break with the single letter and no framing.
    EXPECT_EQ(s.line->ReadUntilEndsWith("B"), "B");
    s.line->Forget();

    s.line->Send("@C,1,,,,1,9999,\r");
    // 2000 bytes prove that the flood is running, with far more still to come, before the break is
    // sent.
    s.line->ReadUntilSize(2000);
    s.line->Send("B\r");
    std::string bytes = s.line->ReadUntilEndsWith("B");
    ASSERT_TRUE(bytes.ends_with("B"));
    EXPECT_EQ(s.line->ReadFor(200ms), "") << "nothing follows the answer";
    // BytesWritten() counts from the start of the instrument, so the forgotten answer to the first
    // break adds 1.
    EXPECT_EQ(s.instrument->BytesWritten(), 1 + bytes.size());
    // With the answer removed, what remains must parse as a reply and contain no other B.
    bytes.pop_back();
    EXPECT_EQ(bytes.find('B'), std::string::npos);
    ParsedReply reply = ParseMillisecondReply(bytes);
    EXPECT_FALSE(reply.fin);
    EXPECT_LT(bytes.size(), 250'000u) << "the full reply is about 500 kB";
    // No reading may be recorded that the break kept off the line, and none on the line may be
    // missing from the record.
    EXPECT_EQ(s.instrument->SentTexts(), reply.readings)
        << "the readings recorded are the whole fields on the line";
    EXPECT_EQ(s.instrument->Record().breaks, 2);
}

TEST(SimulatedInstrument, XoffHoldsTheOutputAndXonReleasesIt) {
    // Before the reply: nothing comes while paused, everything after XON.
    Started s = StartInstrument(InstrumentOptions{.fast = true});
    // XOFF stands directly before the command and must not become part of its line. It holds
    // output only, so the command is still read and its reply begun.
    s.line->Send("\x13@C,1,,,,1,1,\r");
    // The count of replies in the record reaches 1 while the output is held, so this waits until
    // the command was taken without any byte having to arrive.
    ASSERT_TRUE(s.instrument->WaitUntil(
        [](const InstrumentRecord& r) { return r.replies == 1 && r.paused; }, kLimit));
    EXPECT_EQ(s.line->ReadFor(300ms), "");
    s.line->Send("\x11");
    ParsedReply reply = ParseMillisecondReply(ReadWholeReply(s));
    EXPECT_TRUE(reply.fin);
    EXPECT_EQ(reply.readings.size(), 10u);

    // In the middle of a paced reply (10 ms a value, 50 values).
    Started p = StartInstrument({});
    p.line->Send("@C,1,,,,1,5,\r");
    // Parses the unfinished text on each try, so the pause lands after at least three whole
    // values.
    p.line->ReadUntil(
        [](const std::string& b) { return ParseMillisecondReply(b).readings.size() >= 3; });
    p.line->Send("\x13");
    ASSERT_TRUE(
        p.instrument->WaitUntil([](const InstrumentRecord& r) { return r.paused; }, kLimit));
    // Taken once the pause is in force, this total is final until XON. Reading up to it collects
    // bytes that were still under way, so the silence check below sees only new output.
    uint64_t beforePause = p.instrument->BytesWritten();
    std::string held = p.line->ReadUntilTotal(beforePause);
    EXPECT_EQ(held.size(), beforePause);
    EXPECT_EQ(p.line->ReadFor(300ms), "") << "30 values fall due meanwhile";
    EXPECT_EQ(p.instrument->BytesWritten(), beforePause);
    EXPECT_FALSE(ParseMillisecondReply(held).fin);
    p.line->Send("\x11");
    // The line was not told to forget, so this text joins the parts from before and after the
    // pause; 50 readings show that none was lost or sent twice.
    ParsedReply whole = ParseMillisecondReply(ReadWholeReply(p));
    EXPECT_TRUE(whole.fin);
    EXPECT_EQ(whole.readings.size(), 50u);
    EXPECT_EQ(whole.readings, p.instrument->SentTexts());
    EXPECT_EQ(p.instrument->Record().xoffs, 1);
}

TEST(SimulatedInstrument, SendsTheFaultsAsked) {
    struct Row {
        const char* name;
        InstrumentOptions options;
        const char* command;
        size_t count;
        bool fin;
        int oddOne; // index of the reading that must not be a number, -1 for none
        char oddByte;
    };
    // Fast replies keep the table quick; each row then adds its own fault.
    auto fast = [](auto edit) {
        InstrumentOptions o;
        o.fast = true;
        edit(o);
        return o;
    };
    const char* ms = "@C,1,,,,1,1,";
    const char* us = "@L,1,,,,5,1,1,";
    // Positions in the options count from 1 and oddOne from 0, so garbageAt = 3 spoils index 2.
    // Counts start from ten values: 10 + 5 extra gives 15, and stopAfter = 4 leaves 4.
    Row rows[] = {
        {"garbage", fast([](auto& o) { o.garbageAt = 3; }), ms, 10, true, 2, 'x'},
        {"garbage in a record", fast([](auto& o) { o.garbageAt = 1; }), us, 10, true, 0, 'x'},
        {"B inside a number", fast([](auto& o) { o.breakAt = 4; }), ms, 10, true, 3, 'B'},
        {"extra values", fast([](auto& o) { o.extraValues = 5; }), ms, 15, true, -1, 0},
        {"extra records", fast([](auto& o) { o.extraValues = 1; }), us, 11, true, -1, 0},
        {"stop without FIN", fast([](auto& o) { o.stopAfter = 4; }), ms, 4, false, -1, 0},
        {"records stop without FIN", fast([](auto& o) { o.stopAfter = 2; }), us, 2, false, -1, 0},
        {"short stall", fast([](auto& o) { o.stallAt = 3, o.stallMs = 50; }), ms, 10, true, -1, 0},
        {"value list", fast([](auto& o) {
             o.values = {"1000", "2047", "0", "12.5"};
         }),
         ms, 4, true, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Started s = StartInstrument(row.options);
        s.line->Send(std::string(row.command) + "\r");
        std::string bytes = ReadWholeReply(s);
        // The letter after the @ decides which framing to parse.
        bool microsecond = row.command[1] == 'L';
        ParsedReply reply =
            microsecond ? ParseMicrosecondReply(bytes) : ParseMillisecondReply(bytes);
        EXPECT_EQ(reply.leading, microsecond ? "\x06\r" : "\x06");
        EXPECT_EQ(reply.fin, row.fin);
        EXPECT_EQ(reply.rest, "");
        ASSERT_EQ(reply.readings.size(), row.count);
        std::vector<double> values = s.instrument->SentValues();
        EXPECT_EQ(s.instrument->SentTexts(), reply.readings);
        for (size_t i = 0; i < row.count; ++i) {
            bool odd = static_cast<int>(i) == row.oddOne;
            EXPECT_EQ(IsNumber(reply.readings[i]), !odd) << reply.readings[i];
            // The record holds NaN for a spoiled reading, so values and texts keep the same
            // indexes.
            EXPECT_EQ(std::isnan(values[i]), odd) << i;
            if (odd) {
                EXPECT_NE(reply.readings[i].find(row.oddByte), std::string::npos);
            }
        }
        // Only the last row gives a list, so its numbers can stand here as constants.
        if (!row.options.values.empty()) {
            EXPECT_EQ(reply.readings, row.options.values);
            EXPECT_EQ(values, (std::vector<double>{1000, 2047, 0, 12.5}));
        }
    }
}

TEST(SimulatedInstrument, StallsBeforeTheValueAsked) {
    // A fast reply would be complete at once; the stall holds it after two values until the
    // break ends it.
    Started s = StartInstrument(InstrumentOptions{.fast = true, .stallAt = 3, .stallMs = 60000});
    s.line->Send("@C,1,,,,1,1,\r");
    ASSERT_TRUE(s.instrument->WaitUntil(
        [](const InstrumentRecord& r) { return r.sentTexts.size() == 2; }, kLimit));
    // Collects the two values before the break goes out.
    s.line->ReadUntilTotal(s.instrument->BytesWritten());
    s.line->Send("B\r");
    std::string bytes = s.line->ReadUntilEndsWith("B");
    bytes.pop_back();
    ParsedReply reply = ParseMillisecondReply(bytes);
    EXPECT_EQ(reply.readings.size(), 2u);
    // No part of the third value may have slipped out ahead of the break.
    EXPECT_EQ(reply.rest, "");
}

TEST(SimulatedInstrument, ReplacesItsReplyOnANewCommandOrFinishesItFirst) {
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "finishes" : "replaces");
        Started s = StartInstrument(InstrumentOptions{.finishReplies = finish});
        s.line->Send("@C,1,,,,1,2,\r"); // 20 values, 10 ms apart
        // With at least 3 of 20 values sent and the rest 10 ms apart, the second command arrives
        // in the middle of the first reply.
        ASSERT_TRUE(s.instrument->WaitUntil(
            [](const InstrumentRecord& r) { return r.sentTexts.size() >= 3; }, kLimit));
        s.line->Send("@C,1,,,,1,1,\r");
        // Both replies count as ended, whether the first was finished or replaced.
        const std::string bytes = ReadWholeReply(s, 2);
        size_t fins = 0;
        for (size_t at = bytes.find("FIN,"); at != std::string::npos;
             at = bytes.find("FIN,", at + 1))
            ++fins;
        // A replaced reply ends without FIN, so just the second one brings it.
        EXPECT_EQ(fins, finish ? 2u : 1u);
        // The search starts at index 1 to pass over the leading byte of the first reply; the next
        // 0x06 opens the second and is where the text is split.
        const std::string first = bytes.substr(0, bytes.find('\x06', 1));
        // The first reply has all 20 values exactly when it was allowed to finish.
        EXPECT_EQ(ParseMillisecondReply(first).readings.size() == 20, finish);
        EXPECT_EQ(ParseMillisecondReply(bytes.substr(first.size())).readings.size(), 10u);
    }
}

TEST(SimulatedInstrument, HangUpWithADelayDoesNotWaitForTheReader) {
    Started s =
        StartInstrument(InstrumentOptions{.fast = true, .hangUpAfter = 3, .hangUpDelayMs = 10});
    s.line->Send("@C,1,,,,1,1,\r");
    // Nothing is read; a hang-up that waits for the reader would linger for 2 s.
    EXPECT_TRUE(s.instrument->WaitUntil([](const InstrumentRecord& r) { return r.hungUp; },
                                        std::chrono::milliseconds(1500)));
    // The three values are recorded as sent although the test read none of them.
    EXPECT_EQ(s.instrument->SentTexts().size(), 3u);
}

TEST(SimulatedInstrument, ScriptAnswersEveryCommandWithExactlyItsBytes) {
    // The script mixes the framing of both modes, so neither kind of reply could produce it by
    // chance.
    const std::string script = "\x06"
                               "12.5,13\rFIN,";
    Started s = StartInstrument(InstrumentOptions{.script = script});
    s.line->Send("@C,1,,,,5,10,\r");
    EXPECT_EQ(ReadWholeReply(s), script);
    s.line->Forget();
    s.line->Send("@L,1,,,,10,10,1,\r");
    // The other command form gets the same bytes; the count is 2 because it runs over the life of
    // the instrument.
    EXPECT_EQ(ReadWholeReply(s, 2), script);
}

TEST(SimulatedInstrument, SameSeedSameReadingsOtherSeedOthers) {
    auto readings = [](uint64_t seed) {
        // Each call starts a new instrument and reads its first reply. A second reply from the
        // same instrument would differ even with the same seed.
        Started s = StartInstrument(InstrumentOptions{.seed = seed, .fast = true});
        s.line->Send("@C,1,,,,1,10,\r");
        return ParseMillisecondReply(ReadWholeReply(s)).readings;
    };
    std::vector<std::string> first = readings(5);
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(readings(5), first);
    EXPECT_NE(readings(6), first);
}

TEST(SimulatedInstrument, KeepsAnsweringWhileThePortIsClosedAndReopened) {
    for (bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "holding the slave" : "not holding the slave");
        SimulatedInstrument instrument(InstrumentOptions{.fast = true, .holdSlave = hold});
        instrument.Start();
        for (int run = 1; run <= 3; ++run) {
            // The line lives for one turn of the loop, so the port is closed between runs. Without
            // a held slave nothing else in this test keeps that end open, and the instrument must
            // still answer the next opener.
            SlaveLine line(instrument.SlavePath());
            line.Send("@C,1,,,,1,1,\r");
            // The instrument outlives the loop turns, so run 3 waits for a total of three replies.
            ASSERT_TRUE(instrument.WaitForReplies(run, kLimit));
            EXPECT_TRUE(ParseMillisecondReply(line.ReadUntilEndsWith("FIN,")).fin);
        }
    }
}

std::string UniquePath(const char* stem) {
    // The process number keeps parallel test programs apart, and the counter keeps calls within
    // one program apart.
    static std::atomic<int> counter{0};
    return (std::filesystem::path(testing::TempDir()) /
            (std::string(stem) + std::to_string(getpid()) + "-" + std::to_string(++counter)))
        .string();
}

TEST(SimulatedInstrument, MakesTheLinkAndRemovesItWhenStopped) {
    namespace fs = std::filesystem;
    std::string link = UniquePath("torvex-com-");
    // Start() must replace this link even though its target does not exist.
    fs::create_symlink("/nonexistent/stale", link); // left by an instrument that was killed
    {
        SimulatedInstrument instrument(InstrumentOptions{.linkPath = link});
        instrument.Start();
        EXPECT_EQ(fs::read_symlink(link), instrument.SlavePath());
        SlaveLine line(link);
        line.Send("B\r");
        EXPECT_EQ(line.ReadUntilEndsWith("B"), "B");
        instrument.Stop();
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        // A second Stop() must do no harm; the destructor also runs on an instrument that was
        // already stopped.
        instrument.Stop();
    }

    std::string file = UniquePath("torvex-file-");
    std::ofstream(file) << "data";
    SimulatedInstrument refused(InstrumentOptions{.linkPath = file});
    // The refusal comes from Start(), not from the constructor, and the file must come through it
    // untouched.
    EXPECT_THROW(refused.Start(), std::system_error);
    EXPECT_TRUE(fs::is_regular_file(file)) << "a real file is never replaced";
    fs::remove(file);
}

} // namespace
