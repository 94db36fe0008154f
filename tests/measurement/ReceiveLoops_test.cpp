#include "FakeMeasurementPort.h"
#include "RecordingView.h"
#include "measurement/NumText.h"
#include "measurement/ReceiveLoops.h"
#include "platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ReceiveLoopsTest : public ::testing::Test {
protected:
    // The waits of a run are counted from its command on, past the reading away before it.
    void SetUp() override {
        port.onSend = [this](const std::string& text) {
            if (text.starts_with("@"))
                clock.waits.clear();
        };
    }
    ReceivedData RunC(int32_t correction = 0) { return loops.Receive_C(correction); }
    // Puts the shared settings into L mode for good, so a test that wants C mode afterwards has to
    // set them back.
    ReceivedData RunL(int32_t correction = 0) {
        settings.ModeLetter = "L";
        settings.IntervalUnit = 100;
        settings.TimeScale = 1000.0;
        settings.IntervalText = "1000";
        return loops.Receive_L(correction);
    }
    // Measured values start at index 1, so 150 values make a vector of 151 entries. Slot 0 must
    // exist even when nothing was received, otherwise begin() + 1 would lie past the end.
    static std::vector<double> Values(const ReceivedData& data) {
        return {data.Samples.begin() + 1, data.Samples.end()};
    }
    // Waits after the first one, i.e. the pacing waits of the values.
    size_t PacingWaits() const { return clock.waits.size() - 1; }

    SamplingSettings settings;
    FakeMeasurementPort port;
    RecordingView view;
    FakePaceClock clock;
    ReceiveLoops loops{settings, port, view, clock};
};

TEST_F(ReceiveLoopsTest, MillisecondReplyStoresEachFieldUntilFin) {
    // The first byte of a C reply is dropped, and a comma or a carriage return ends a field. The
    // literal is split because a hex escape takes in every hex digit after it, so "\x0512" would
    // be a single escape.
    port.Reply("\x05"
               "12.5,13\rFIN,");
    const ReceivedData data = RunC();
    EXPECT_EQ(data.SampleCount, 2);
    EXPECT_THAT(Values(data), ElementsAre(12.5, 13.0));
    EXPECT_THAT(view.lines, IsEmpty());
    EXPECT_EQ(view.counts.back(), 2);
    // The break before the command, then the command.
    EXPECT_EQ(port.calls, (std::vector<std::string>{"Close", "Open", "Send", "Send"}));
}

// The instrument writes "." whatever separator the program's number texts use.
TEST_F(ReceiveLoopsTest, RepliesAreReadWithThePointWhateverTheSeparator) {
    SetDecimalSeparator(',');
    port.Reply("\x05"
               "1312.79,13\rFIN,");
    ReceivedData data;
    try {
        data = RunC();
    } catch (...) {
        SetDecimalSeparator('.');
        throw;
    }
    SetDecimalSeparator('.');
    EXPECT_EQ(data.SampleCount, 2);
    EXPECT_THAT(Values(data), ElementsAre(1312.79, 13.0));
}

TEST_F(ReceiveLoopsTest, CommandLineEndsWithOneCarriageReturnAndFillsTheCommandFields) {
    port.Reply("xFIN,");
    RunC();
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\r");
    EXPECT_EQ(view.command, "@C,1,,,,5,10,");
    EXPECT_EQ(settings.IntervalParam, "5");
    EXPECT_EQ(settings.CountParam, "10");
    EXPECT_EQ(clock.waits.at(0), 501u); // the first wait of 500 ms, ended strictly past it

    FakeMeasurementPort portL;
    ReceiveLoops loopsL{settings, portL, view, clock};
    settings.ModeLetter = "L";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    settings.IntervalText = "1000";
    // The hook works on the shared clock, so the second port can take it over. Without it
    // waits.at(0) would still be the 501 of the first run.
    portL.onSend = port.onSend;
    portL.Reply("xyFIN\r");
    loopsL.Receive_L(0);
    // The interval goes out in units: 1000 divided by the unit of 100 gives 10.
    EXPECT_EQ(portL.sent, "B\r@L,1,,,,10,10,1,\r");
    EXPECT_EQ(clock.waits.at(0), 201u); // measurement time 100 ms plus 100
}

TEST_F(ReceiveLoopsTest, EmptyFieldsAreSkippedWithoutPacing) {
    port.Reply("x,,7,\r,8\r\rFIN,");
    const ReceivedData data = RunC();
    EXPECT_THAT(Values(data), ElementsAre(7.0, 8.0));
    EXPECT_THAT(view.counts, ElementsAre(1, 1, 2)); // the first wait, then one pass a value
}

TEST_F(ReceiveLoopsTest, ReplyInSeveralBatchesIsReadAcrossThem) {
    // The batches cut the text inside "1.5" and between "2" and its comma, so an unfinished field
    // has to survive until the next read. With no FIN the run ends when the line falls quiet.
    port.Reply("x1.");
    port.Reply("5,2");
    port.Reply(",3,");
    EXPECT_THAT(Values(RunC()), ElementsAre(1.5, 2.0, 3.0));
}

TEST_F(ReceiveLoopsTest, BreakAcknowledgementEndsTheRunAnywhere) {
    // The 3 has no separator before the B, so it is dropped as unfinished, and 4 and 5 come after
    // the end of the run. The L reply below loses its "2." in the same way.
    port.Reply("x1,2,3B4,5,");
    const ReceivedData data = RunC();
    EXPECT_THAT(Values(data), ElementsAre(1.0, 2.0));
    EXPECT_THAT(view.lines, ElementsAre("B\r"));

    FakeMeasurementPort portL;
    ReceiveLoops loopsL{settings, portL, view, clock};
    portL.Reply("xy1.0abc\r2.B");
    settings.ModeLetter = "L";
    settings.IntervalText = "1000";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    view.lines.clear();
    EXPECT_THAT(Values(loopsL.Receive_L(0)), ElementsAre(1.0));
    EXPECT_THAT(view.lines, ElementsAre("B\r"));
}

TEST_F(ReceiveLoopsTest, MicrosecondRecordsLoseTheirLastFourBytes) {
    // An L reply starts with two dropped bytes, and only a carriage return ends a record. The four
    // bytes cut off include that return: "1.25abc\r" leaves "1.25", and "-3E2" with three control
    // bytes leaves -300. The record after FIN is not stored.
    port.Reply("xy1.25abc\r-3E2\x01\x02\x03\rFIN\r9,0\r");
    const ReceivedData data = RunL();
    EXPECT_THAT(Values(data), ElementsAre(1.25, -300.0));
}

TEST_F(ReceiveLoopsTest, MicrosecondRecordOfFourBytesOrFewerFailsTheConversion) {
    // Records of four, one and three bytes: cutting four leaves an empty text each time, and the
    // conversion refuses that text instead of the record being skipped like an empty C field.
    for (const char* record : {"abc\r", "\r", "12\r"}) {
        FakeMeasurementPort shortPort;
        ReceiveLoops shortLoops{settings, shortPort, view, clock};
        shortPort.Reply(std::string("xy") + record);
        settings.ModeLetter = "L";
        settings.IntervalText = "1000";
        settings.IntervalUnit = 100;
        try {
            shortLoops.Receive_L(0);
            ADD_FAILURE() << "no error for " << record;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'' は浮動小数点数ではありません");
        }
    }
}

TEST_F(ReceiveLoopsTest, ConversionsDivideBy2047ThenMultiplyBy10InExtendedPrecision) {
    struct Row {
        const char* code;
        double reading;
        double stored;
    };
    // Code 0 stores the reading as it is. Codes 1 and 2 scale it so that 2047 becomes 10: 1000 /
    // 2047 * 10 gives 4.885197850512946.
    const Row rows[] = {
        {"0", 2047, 2047},
        {"1", 2047, 10},
        {"2", 2047, 10},
        {"1", 0, 0},
        {"2", 1000, 4.885197850512946},
    };
    for (const Row& row : rows) {
        FakeMeasurementPort rowPort;
        RecordingView rowView;
        ReceiveLoops rowLoops{settings, rowPort, rowView, clock};
        settings.ConvCode = row.code;
        // Nine zeros go first so that the reading is the tenth value, which is the one listed in
        // the view.
        std::string reply = "x";
        for (int i = 1; i < 10; ++i)
            reply += "0,";
        rowPort.Reply(reply + FloatToStr(row.reading) + ",");
        const ReceivedData data = rowLoops.Receive_C(0);
        ASSERT_EQ(data.SampleCount, 10);
        EXPECT_EQ(data.Samples[10], row.stored) << row.code << " " << row.reading;
        EXPECT_THAT(rowView.lines, ElementsAre("10＝" + FloatToStr(row.stored)));
    }
    EXPECT_EQ(FloatToStr(4.885197850512946), "4.88519785051295");
}

TEST_F(ReceiveLoopsTest, ConversionChoiceIsReadForEveryValue) {
    // The pump runs during the waits, so the code changes after the first value is stored and
    // before the second is converted. The same reading is then stored as 2047 and as 10.
    port.Reply("x2047,2047,");
    clock.onPump = [&] {
        if (!view.stored.empty())
            settings.ConvCode = "1";
    };
    EXPECT_THAT(Values(RunC()), ElementsAre(2047.0, 10.0));
}

TEST_F(ReceiveLoopsTest, EveryTenthOrHundredthValueIsListed) {
    std::string reply = "x";
    for (int i = 1; i <= 200; ++i)
        reply += std::to_string(i) + ",";
    port.Reply(reply);
    settings.CountText = "200";
    RunC();
    EXPECT_EQ(view.lines.size(), 20u);
    EXPECT_EQ(view.lines.front(), "10＝10");
    EXPECT_EQ(view.lines.back(), "200＝200");

    FakeMeasurementPort bigPort;
    RecordingView bigView;
    ReceiveLoops bigLoops{settings, bigPort, bigView, clock};
    settings.CountText = "10000";
    bigPort.Reply(reply);
    bigLoops.Receive_C(0);
    EXPECT_THAT(bigView.lines, ElementsAre("100＝100", "200＝200"));
}

TEST_F(ReceiveLoopsTest, NoReplyEndsWithNoValuesAndShowsOne) {
    EXPECT_EQ(RunC().SampleCount, 0);
    // The first wait already shows 1 before any value has arrived, and no later count replaces it.
    EXPECT_EQ(view.counts.back(), 1);

    // Both runs share the view, so the counts are cleared to keep the check below from passing on
    // the first run's entry.
    view.counts.clear();
    FakeMeasurementPort silent;
    ReceiveLoops silentLoops{settings, silent, view, clock};
    settings.ModeLetter = "L";
    settings.IntervalText = "1000";
    settings.IntervalUnit = 100;
    EXPECT_EQ(silentLoops.Receive_L(0).SampleCount, 0);
    EXPECT_EQ(view.counts.back(), 1);
}

TEST_F(ReceiveLoopsTest, FailedReadIsTakenAsFFAndFailsAtTheNextSeparator) {
    // The failed read puts one 0xFF byte between "2" and "3" and raises nothing by itself. The
    // error appears only when the comma ends the field and its text is converted.
    port.ReplyWithFailedRead("x1,2", "3,4,");
    try {
        RunC();
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        // Split for the same reason as the replies: the "3" would otherwise become part of the hex
        // escape.
        EXPECT_EQ(e.Message(), "'2\xff"
                               "3' は浮動小数点数ではありません");
    }
}

TEST_F(ReceiveLoopsTest, ErrorsCarryTheFieldAndStopTheLoop) {
    // A line feed is neither a separator nor a blank, so it stays in front of the 2 and the
    // conversion fails with it in the message.
    port.Reply("x1,\n2,3,");
    try {
        RunC();
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'\n2' は浮動小数点数ではありません");
    }
    EXPECT_EQ(view.stored.size(), 1u); // nothing stored after the failing field

    FakeMeasurementPort bigPort;
    ReceiveLoops bigLoops{settings, bigPort, view, clock};
    // 1e400 converts as an extended value but does not fit the double that is stored, so the error
    // is EOverflow and not EConvertError.
    bigPort.Reply("x1e400,");
    EXPECT_THROW(bigLoops.Receive_C(0), EOverflow);
}

TEST_F(ReceiveLoopsTest, PortThatDoesNotOpenEndsBeforeAnythingIsSent) {
    port.openError = "ポートをオープンできませんでした";
    EXPECT_THROW(RunC(), Exception);
    // The port is closed before it is opened, as in a normal run, and no Send may follow a failed
    // Open.
    EXPECT_EQ(port.calls, (std::vector<std::string>{"Close", "Open"}));
}

TEST_F(ReceiveLoopsTest, NegativePaceMakesOnePassPerValue) {
    port.Reply("x1,2,3,FIN,");
    RunC(-99); // 50 ms interval - 99
    EXPECT_EQ(PacingWaits(), 0u);
    // The leading 1 comes from the first wait. Each value then adds one pass that shows its own
    // number, although a pace of 50 - 99 leaves nothing to wait for.
    EXPECT_THAT(view.counts, ElementsAre(1, 1, 2, 3)); // the first wait sleeps in its one pass
}

TEST_F(ReceiveLoopsTest, PaceIsTheIntervalPlusTheCorrection) {
    // The first values are due during the first wait and read at once; from the 9th on one
    // every 57 ms.
    std::string reply = "x";
    for (int i = 1; i <= 12; ++i)
        reply += std::to_string(i) + ",";
    port.Reply(reply + "FIN,");
    RunC(7);
    EXPECT_THAT(clock.waits, ElementsAre(501u, 12u, 57u, 57u, 57u));

    FakeMeasurementPort portL;
    ReceiveLoops loopsL{settings, portL, view, clock};
    portL.Reply("xy1abc\r2abc\r3abc\rFIN\r");
    portL.onSend = port.onSend;
    settings.ModeLetter = "L";
    settings.IntervalText = "1000";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    loopsL.Receive_L(-3);
    EXPECT_THAT(clock.waits, ElementsAre(201u, 3u, 3u, 3u)); // 6 ms - 3, from the reply's start
}

TEST_F(ReceiveLoopsTest, FloodBeyondTenTimesTheCountIsKept) {
    settings.CountText = "10"; // the store of old held 99 values
    std::string reply = "x";
    for (int i = 1; i <= 150; ++i)
        reply += std::to_string(i) + ",";
    port.Reply(reply);
    // The store has to grow with the reply and not with the request, because 150 values arrive
    // where 10 were asked for. The negative correction takes the pacing waits out of the run.
    const ReceivedData data = RunC(-99);
    EXPECT_EQ(data.SampleCount, 150);
    ASSERT_EQ(data.Samples.size(), 151u);
    EXPECT_EQ(data.Samples[150], 150.0);
}

TEST_F(ReceiveLoopsTest, StopRequestEndsTheLoopWithTheValuesSoFar) {
    port.Reply("x1,2,3,4,");
    // The request comes during the pacing wait of the second value. The loop must look at it
    // before it takes the next field, since 3 and 4 are already queued.
    clock.onPump = [&] {
        if (view.stored.size() == 2)
            loops.RequestStop();
    };
    EXPECT_THAT(Values(RunC()), ElementsAre(1.0, 2.0));
}

TEST(QuietTime, CoversFourRecordsThePauseAndTheLatencies) {
    struct Row {
        int32_t bitRate;
        int64_t pause;
        uint32_t quiet;
    };
    // The result is 640000 / bit rate in milliseconds, rounded up, plus the pause if it is
    // positive, plus 200. At 9600 bit/s that is 66.7, so 67, and a pause of 50 makes 317.
    const Row rows[] = {
        {9600, 0, 67 + 200},  // 640 bits a record set, rounded up
        {9600, 50, 317},      // the millisecond mode's interval
        {9600, -93, 267},     // a negative pace adds nothing
        {115200, 6, 6 + 206}, // the microsecond mode's pace
        {300, 0, 2134 + 200}, // a slow line
        {0, 0, 640000 + 200}, // no bit rate is taken as 1 bit/s
    };
    for (const Row& row : rows)
        EXPECT_EQ(QuietTime(row.bitRate, row.pause), row.quiet) << row.bitRate << " " << row.pause;
}

TEST_F(ReceiveLoopsTest, ReplyGoesOnAcrossPausesUpToTheQuietTime) {
    struct Row {
        bool microsecond;
        int32_t correction;
        uint32_t pause; // 0: the quiet time of the run
        std::vector<double> values;
        RunEnd end;
    };
    const Row rows[] = {
        {false, 0, 0, {1, 2, 3}, RunEnd::EndMarker},  {false, -99, 0, {1, 2, 3}, RunEnd::EndMarker},
        {true, -99, 0, {1, 2, 3}, RunEnd::EndMarker}, {true, 3, 0, {1, 2, 3}, RunEnd::EndMarker},
        {false, 0, 10000, {1}, RunEnd::QuietLine},    {true, 0, 10000, {1}, RunEnd::QuietLine},
    };
    // Each also with a clock that gathers what arrives for 30 ms at a time, on a port that
    // wakes the wait at arrivals: the arrivals during a gathering do not end it, and the quiet
    // time still counts from the start of the wait.
    for (const bool gathering : {false, true})
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message()
                         << row.microsecond << " " << row.correction << " " << gathering);
            FakeMeasurementPort rowPort;
            rowPort.clock = &clock;
            rowPort.canWake = gathering;
            clock.waits.clear();
            static constexpr uint32_t kGather = 30;
            if (gathering)
                clock.gather = [] { return std::chrono::milliseconds(kGather); };
            bool wokenWhileGathering = false;
            clock.onPump = [&] {
                if (!clock.waits.empty() && clock.waits.back() == kGather && rowPort.wakeOnArrival)
                    wokenWhileGathering = true;
            };
            ReceiveLoops rowLoops{settings, rowPort, view, clock};
            const uint32_t pause = row.pause != 0
                                       ? row.pause
                                       : QuietTime(9600, row.microsecond ? 6 + row.correction : 50);
            const char* tail = row.microsecond ? "abc\r" : ",";
            rowPort.Reply(std::string(row.microsecond ? "xy" : "x") + "1" + tail);
            rowPort.Silence(pause);
            rowPort.Reply(std::string("2") + tail);
            rowPort.Silence(pause);
            rowPort.Reply(std::string("3") + tail + (row.microsecond ? "FIN\r" : "FIN,"));
            settings.ModeLetter = row.microsecond ? "L" : "C";
            settings.IntervalUnit = row.microsecond ? 100 : 10;
            settings.TimeScale = row.microsecond ? 1000.0 : 1.0;
            settings.IntervalText = row.microsecond ? "1000" : "50";
            const ReceivedData data = row.microsecond ? rowLoops.Receive_L(row.correction)
                                                      : rowLoops.Receive_C(row.correction);
            EXPECT_EQ(Values(data), row.values);
            EXPECT_EQ(data.End, row.end);
            EXPECT_EQ(rowLoops.LastOutcome().End, row.end);
            EXPECT_EQ(rowLoops.LastOutcome().Values, data.SampleCount);
            // A reply that fell quiet may be a stalled instrument: it is told to stop.
            EXPECT_EQ(rowPort.sent.ends_with("\rB\r"), row.end == RunEnd::QuietLine);
            EXPECT_EQ(std::count(clock.waits.begin(), clock.waits.end(), kGather) > 10, gathering);
            EXPECT_FALSE(wokenWhileGathering);
            EXPECT_FALSE(rowPort.wakeOnArrival);
            clock.gather = nullptr;
            clock.onPump = nullptr;
        }
}

TEST_F(ReceiveLoopsTest, EveryEndIsTold) {
    struct Row {
        bool microsecond;
        const char* reply;
        bool hangUp;
        bool stopAtFirst;
        size_t values;
        RunEnd end;
    };
    // A field or record that is still open when the run ends is not counted, so "x1,2B" gives one
    // value and "x1,2," two. A connection lost before the first byte, or between the two leading
    // bytes of an L reply, is still told as lost and not as a quiet line.
    const Row rows[] = {
        {false, "x1,2,FIN,", false, false, 2, RunEnd::EndMarker},
        {false, "x1,2B", false, false, 1, RunEnd::BreakAnswer},
        {false, "x1,2,", false, false, 2, RunEnd::QuietLine},
        {false, "x1,2,", true, false, 2, RunEnd::LostConnection},
        {false, "", true, false, 0, RunEnd::LostConnection},
        {false, "x1,2,", false, true, 1, RunEnd::Stopped},
        {true, "xy1abc\rFIN\r", false, false, 1, RunEnd::EndMarker},
        {true, "xy1abc\r2B", false, false, 1, RunEnd::BreakAnswer},
        {true, "xy1abc\r", false, false, 1, RunEnd::QuietLine},
        {true, "xy1abc\r2a", true, false, 1, RunEnd::LostConnection},
        {true, "x", true, false, 0, RunEnd::LostConnection},
        {true, "xy1abc\r2abc\r", false, true, 1, RunEnd::Stopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        FakeMeasurementPort rowPort;
        RecordingView rowView;
        ReceiveLoops rowLoops{settings, rowPort, rowView, clock};
        rowPort.Reply(row.reply);
        if (row.hangUp)
            rowPort.HangUpAfterReply();
        // Installed anew for each row, because it refers to the view and the loops of that row.
        clock.onPump = [&] {
            if (row.stopAtFirst && !rowView.stored.empty())
                rowLoops.RequestStop();
        };
        settings.ModeLetter = row.microsecond ? "L" : "C";
        settings.IntervalUnit = row.microsecond ? 100 : 10;
        settings.IntervalText = row.microsecond ? "1000" : "50";
        const ReceivedData data = row.microsecond ? rowLoops.Receive_L(0) : rowLoops.Receive_C(0);
        EXPECT_EQ(data.SampleCount, static_cast<int32_t>(row.values));
        EXPECT_EQ(data.End, row.end);
        EXPECT_EQ(data.Requested, 100);
    }
    // The clock outlives the objects of the last row, so the hook that refers to them has to go.
    clock.onPump = nullptr;
}

TEST_F(ReceiveLoopsTest, ErrorSendsTheBreakAndReadsAwayTheRestUpToItsAnswer) {
    port.Reply("x1,abc,2,3,");
    // The commanded flag tells the break sent after the error from the one sent before the
    // command, so only the later one is answered. This replaces the hook from SetUp, and the waits
    // are not checked here.
    port.onSend = [&](const std::string& text) {
        if (text == "B\r" && port.commanded)
            port.Reply("4,B");
    };
    EXPECT_THROW(RunC(), EConvertError);
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\rB\r");
    // Both the queued "2,3," and the late "4,B" must be gone, so that nothing of this reply can
    // reach the next run.
    EXPECT_TRUE(port.queue.empty());
    EXPECT_TRUE(port.batches.empty());
    // The outcome is filled in although the call threw, and it counts only the value stored before
    // the error.
    EXPECT_EQ(loops.LastOutcome().End, RunEnd::Error);
    EXPECT_EQ(loops.LastOutcome().Values, 1);
}

TEST_F(ReceiveLoopsTest, EveryRunFirstStopsTheInstrumentAndReadsAwayWhatStillArrives) {
    struct Row {
        const char* stale; // still on its way from an earlier reply when the port opens
        bool answersBreak; // the instrument answers the break before the command
        bool hangUpBefore; // the run before lost its connection (else it was stopped)
    };
    const Row rows[] = {
        {"", true, false},       // an idle instrument: only its answer
        {"7,8,9", true, false},  // a reply cut by a killed program
        {"7,8,B", true, true},   // an earlier break's answer, then this one's
        {"7,8,9", false, false}, // an instrument that ignores the break: a quiet line
        {"\x06"
         "1,2,",
         false, true}, // a whole reply's start, as after a killed program
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stale);
        FakeMeasurementPort rowPort;
        rowPort.clock = &clock;
        ReceiveLoops rowLoops{settings, rowPort, view, clock};
        // This first run only leaves the loops in the state the row asks for: connection lost, or
        // stopped after one value.
        rowPort.Reply("x1,2,3,");
        if (row.hangUpBefore) {
            rowPort.HangUpAfterReply();
        } else {
            clock.onPump = [&] {
                if (view.stored.size() == 1)
                    rowLoops.RequestStop();
            };
        }
        // The rows share one view, and the stop hook waits for exactly one stored value, so the
        // list has to start empty.
        view.stored.clear();
        rowLoops.Receive_C(0);
        clock.onPump = nullptr;

        // Undo what the first run left on the port, then place the stale bytes ahead of the reply
        // to the second command.
        rowPort.hangUp = false;
        rowPort.batches.clear();
        rowPort.Stale(row.stale);
        rowPort.answerIdleBreak = row.answersBreak;
        rowPort.Reply("\x06"
                      "5,6,FIN,");
        rowPort.sent.clear();
        const ReceivedData data = rowLoops.Receive_C(0);
        // The last row's stale bytes look just like the start of a proper reply, so only reading
        // them away before the command keeps 1 and 2 out of the data.
        EXPECT_EQ(Values(data), (std::vector<double>{5.0, 6.0}));
        EXPECT_EQ(data.End, RunEnd::EndMarker);
        EXPECT_EQ(rowPort.sent, "B\r@C,1,,,,5,10,\r");
    }
}

TEST_F(ReceiveLoopsTest, BreakNobodyAskedForIsToldAndTheRestReadAway) {
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        FakeMeasurementPort rowPort;
        ReceiveLoops rowLoops{settings, rowPort, view, clock};
        rowPort.Reply("x1,2B3,4,");
        // Answers only a break sent after the command. When the stop was asked for, no such break
        // goes out and this adds nothing.
        rowPort.onSend = [&](const std::string& text) {
            if (text == "B\r" && rowPort.commanded)
                rowPort.Reply("5,B");
        };
        if (asked)
            clock.onPump = [&] { rowLoops.BreakRequested(); };
        const ReceivedData data = rowLoops.Receive_C(0);
        clock.onPump = nullptr;
        EXPECT_EQ(data.SampleCount, 1);
        EXPECT_EQ(data.End, RunEnd::BreakAnswer);
        EXPECT_EQ(rowLoops.LastOutcome().OperatorStop, asked);
        EXPECT_EQ(EndedAsRequested(rowLoops.LastOutcome()), asked);
        // Asked for, the instrument has stopped; unasked, it is stopped and read up to its
        // answer.
        EXPECT_EQ(rowPort.sent, asked ? "B\r@C,1,,,,5,10,\r" : "B\r@C,1,,,,5,10,\rB\r");
        // After a requested stop the bytes behind the B stay unread on the port. They do no harm
        // to a later run, which reads away old bytes before its command.
        EXPECT_EQ(rowPort.queue.empty(), !asked);
        EXPECT_TRUE(rowPort.batches.empty());
    }
}

TEST_F(ReceiveLoopsTest, ErrorKeepsTheValuesBeforeIt) {
    port.Reply("x1,2,abc,3,");
    EXPECT_THROW(RunC(), EConvertError);
    // The exception takes the place of the return value, so the values stored before it are handed
    // over separately. The first call empties the store, which keeps an old run's values from
    // being taken again.
    const ReceivedData kept = loops.TakeKeptOnError();
    EXPECT_EQ(Values(kept), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(kept.Requested, 100);
    EXPECT_EQ(loops.TakeKeptOnError().SampleCount, 0); // taken once
}

TEST_F(ReceiveLoopsTest, CommandThatCannotLeaveNamesTheHeldLine) {
    // 14 is the length of "@C,1,,,,5,10," with its carriage return, so not one byte of the command
    // has left.
    port.heldOut = 14; // an XOFF holds the command in the driver
    port.Reply("x1,FIN,");
    try {
        RunC();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), HeldLineText());
    }
    EXPECT_EQ(port.calls.back(), "Close"); // the held command is dropped with the port
    // The hook from SetUp clears the waits at the command, so these are counted from there: at
    // least one for each millisecond of the limit.
    EXPECT_GE(clock.waits.size(), kSendLimitMs);
    EXPECT_TRUE(view.stored.empty());

    // A command that leaves late, within the limit, does not shift the first wait's end.
    FakeMeasurementPort slowPort;
    ReceiveLoops slowLoops{settings, slowPort, view, clock};
    slowPort.heldOut = 1;
    slowPort.Reply("x1,FIN,");
    uint32_t sentAt = 0;
    slowPort.onSend = [&](const std::string& text) {
        if (text.starts_with("@"))
            sentAt = clock.ticks;
    };
    // Lets the last byte go 300 ms after the command was handed over.
    clock.onPump = [&] {
        if (sentAt != 0 && clock.ticks - sentAt >= 300)
            slowPort.heldOut = 0;
    };
    uint32_t firstRead = 0;
    slowPort.onRead = [&] {
        // Reads made before the command belong to the reading away of old bytes, and sentAt being
        // zero keeps them out.
        if (firstRead == 0 && sentAt != 0)
            firstRead = clock.ticks;
    };
    EXPECT_EQ(slowLoops.Receive_C(0).SampleCount, 1);
    clock.onPump = nullptr;
    // The first wait runs from the sending of the command, so the 300 ms spent on the held byte
    // are part of it. Counted from the release, this would be about 801.
    EXPECT_EQ(firstRead - sentAt, 501u);
}

// Calls Delay directly without a run around it, so no hook clears the waits and a test does that
// itself.
class DelayTest : public ::testing::Test {
protected:
    SamplingSettings settings;
    FakeMeasurementPort port;
    RecordingView view;
    FakePaceClock clock;
    ReceiveLoops loops{settings, port, view, clock};
};

TEST_F(DelayTest, EndsOnlyStrictlyPastTheDeadline) {
    struct Row {
        uint32_t start;
        uint32_t ms;
        uint32_t waited;
    };
    // The pace is unsigned but has to be read as signed, or -5 would mean a wait of about 49 days.
    // In the fourth row the deadline passes 32 bits, and in the last no 32-bit tick count is
    // greater than 0xFFFFFFFF, so comparing plain tick counts would end too early in the one and
    // not at all in the other.
    const Row rows[] = {
        {1000, 0, 1},                         // waits for the tick count to advance
        {1000, 10, 11},                       //
        {1000, static_cast<uint32_t>(-5), 0}, // a negative pace: a single pass
        {0xFFFFFFF0u, 100, 101},              // the deadline lies past the wrap
        {0xFFFFFF9Bu, 100, 101},              // the deadline is 0xFFFFFFFF
    };
    for (const Row& row : rows) {
        clock.ticks = row.start;
        clock.waits.clear();
        view.counts.clear();
        loops.Delay(row.ms, 7);
        // Unsigned subtraction gives the elapsed time correctly across the wrap as well.
        EXPECT_EQ(clock.ticks - row.start, row.waited) << row.start << " + " << row.ms;
        // One pass: the count shown, then the events handled while it sleeps (or at once).
        EXPECT_EQ(view.counts.size(), 1u);
        EXPECT_EQ(view.counts.back(), 7);
    }
}

TEST_F(DelayTest, EventsDuringTheWaitDoNotShortenIt) {
    // An event that wakes the wait early: the clock moves less than the wait asked for.
    struct EarlyWake : FakePaceClock {
        // Records the time asked for but moves the clock by 3 ms only, as if an event had ended
        // the wait.
        void WaitForEvents(std::chrono::milliseconds timeout) override {
            waits.push_back(static_cast<uint32_t>(timeout.count()));
            ticks += 3;
        }
    } early;
    ReceiveLoops earlyLoops{settings, port, view, early};
    early.ticks = 0;
    earlyLoops.Delay(10, 1);
    // Each pass asks for the time left to tick 11, the first one past the deadline of 10. At ticks
    // 0, 3, 6 and 9 that is 11, 8, 5 and 2, and the last wake comes at 12.
    EXPECT_EQ(early.ticks, 12u);
    EXPECT_THAT(early.waits, ElementsAre(11u, 8u, 5u, 2u));
}

} // namespace

namespace {

class LateReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.ModeLetter = "L";
        settings.IntervalUnit = 100;
        settings.TimeScale = 1000.0;
        settings.IntervalText = "1000"; // 100 values of 1000 us: a measuring time of 100 ms
    }
    SamplingSettings settings;
    RecordingView view;
    FakePaceClock clock;
};

TEST_F(LateReplyTest, MicrosecondReplyMayComeLateByTheMeasuringTimeAndMore) {
    struct Row {
        const char* count;
        uint32_t late; // past the first wait
        size_t values;
        RunEnd end;
    };
    const Row rows[] = {
        {"100", 0, 2, RunEnd::EndMarker},
        {"100", 3050, 2, RunEnd::EndMarker},   // past the 3 s a blind read waited
        {"100", 3200, 0, RunEnd::QuietLine},   // past the measuring time and the margin
        {"10000", 9000, 2, RunEnd::EndMarker}, // 10 s of measuring wait 13 s for the reply
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.count << " " << row.late);
        FakeMeasurementPort rowPort;
        rowPort.clock = &clock;
        ReceiveLoops rowLoops{settings, rowPort, view, clock};
        settings.CountText = row.count;
        rowPort.Silence(row.late);
        rowPort.Reply("\x06\r1abc\r2abc\rFIN\r");
        const ReceivedData data = rowLoops.Receive_L(0);
        EXPECT_EQ(data.SampleCount, static_cast<int32_t>(row.values));
        EXPECT_EQ(data.End, row.end);
    }
}

TEST_F(LateReplyTest, LeadingByteThatIsPartOfANumberIsDiscardedAndTold) {
    struct Row {
        bool microsecond;
        const char* reply;
        std::vector<double> values;
        int32_t cut;
    };
    const Row rows[] = {
        {false,
         "\x06"
         "1001.25,2,FIN,",
         {1001.25, 2},
         -1},
        {false, "x1,FIN,", {1}, -1},
        {false, "1001.25,2,FIN,", {1.25, 2}, '1'},
        {false, "-5,FIN,", {5}, '-'},
        {false, "+5,FIN,", {5}, '+'},
        {false, ".5,FIN,", {5}, '.'},
        {true, "\x06\r1001.25abc\rFIN\r", {1001.25}, -1},
        {true, "\r1001.25abc\rFIN\r", {1.25}, '1'},     // the second leading byte
        {true, "1001.25abc\rFIN\r", {1.25}, '1'},       // both, the first one told
        {true, "5\r1001.25abc\rFIN\r", {1001.25}, '5'}, // a value cut whole is told too
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        FakeMeasurementPort rowPort;
        rowPort.clock = &clock;
        ReceiveLoops rowLoops{settings, rowPort, view, clock};
        settings.CountText = "10";
        settings.ModeLetter = row.microsecond ? "L" : "C";
        settings.IntervalUnit = row.microsecond ? 100 : 10;
        settings.TimeScale = row.microsecond ? 1000.0 : 1.0;
        settings.IntervalText = row.microsecond ? "1000" : "50";
        rowPort.Reply(row.reply);
        const ReceivedData data = row.microsecond ? rowLoops.Receive_L(0) : rowLoops.Receive_C(0);
        EXPECT_EQ(std::vector<double>(data.Samples.begin() + 1, data.Samples.end()), row.values);
        EXPECT_EQ(data.CutLeadByte, row.cut);
        EXPECT_EQ(rowLoops.LastOutcome().CutLeadByte, row.cut);
        // Never a plain success, even with the count asked for.
        RunOutcome asked = rowLoops.LastOutcome();
        asked.Requested = asked.Values;
        EXPECT_EQ(EndedAsRequested(asked), row.cut < 0);
    }
}

TEST_F(LateReplyTest, ReplyPastTheCountIsBrokenOffAndItsValuesKept) {
    for (bool microsecond : {false, true}) {
        SCOPED_TRACE(microsecond);
        settings.CountText = "10";
        settings.ModeLetter = microsecond ? "L" : "C";
        settings.IntervalUnit = microsecond ? 100 : 10;
        settings.TimeScale = microsecond ? 1000.0 : 1.0;
        settings.IntervalText = microsecond ? "1000" : "50";
        const std::string tail = microsecond ? "abc\r" : ",";
        std::string reply = microsecond ? "\x06\r" : "\x06";
        for (int i = 1; i <= 14; ++i)
            reply += std::to_string(i) + tail;

        // An instrument that answers the break after what it had already sent.
        FakeMeasurementPort answering;
        answering.clock = &clock;
        ReceiveLoops answeringLoops{settings, answering, view, clock};
        answering.Reply(reply);
        answering.onSend = [&](const std::string& text) {
            if (text == kBreakCommand && answering.commanded)
                answering.Reply("B");
        };
        const ReceivedData data =
            microsecond ? answeringLoops.Receive_L(0) : answeringLoops.Receive_C(0);
        EXPECT_EQ(data.SampleCount, 14);
        EXPECT_EQ(data.End, RunEnd::BreakAnswer);
        EXPECT_FALSE(EndedAsRequested(answeringLoops.LastOutcome()));
        // One break, sent when the 11th value arrived, and nothing left unread.
        EXPECT_TRUE(answering.sent.ends_with(",\rB\r"));
        EXPECT_TRUE(answering.queue.empty());
        EXPECT_TRUE(answering.batches.empty());

        // A device that streams numbers and takes no notice of the break: the run ends a
        // few seconds after it, not when the stream does.
        FakeMeasurementPort streaming;
        streaming.clock = &clock;
        ReceiveLoops streamingLoops{settings, streaming, view, clock};
        int sent = 0;
        streaming.Reply(reply);
        clock.onPump = [&] {
            if (streaming.commanded && streaming.batches.empty() && sent < 100000) {
                ++sent;
                streaming.Reply("7" + tail);
            }
        };
        const ReceivedData streamed =
            microsecond ? streamingLoops.Receive_L(0) : streamingLoops.Receive_C(0);
        clock.onPump = nullptr;
        EXPECT_GT(streamed.SampleCount, 14);
        EXPECT_LT(streamed.SampleCount, 1000);
        EXPECT_FALSE(EndedAsRequested(streamingLoops.LastOutcome()));
    }
}

// Records the tick count at which each value is stored, and may take time to handle one.
class TimedView : public RecordingView {
public:
    explicit TimedView(FakePaceClock& clock) : clock_(clock) {}
    void ValueStored(int32_t number, double value) override {
        RecordingView::ValueStored(number, value);
        readAt.push_back(clock_.ticks - start);
        clock_.ticks += number == stallAt ? stallMs : processMs;
    }
    uint32_t start = 0;
    uint32_t processMs = 0;
    int32_t stallAt = 0;
    uint32_t stallMs = 0;
    std::vector<uint32_t> readAt;

private:
    FakePaceClock& clock_;
};

// Ticks since the command of each value read, for values 1 to 20 all waiting: the loop begins
// after the first wait of 501 ms, 10 values behind an instrument that sends one every 50 ms
// from the command on. None is read before its deadline.
TEST(PaceTest, EachDeadlineCountsFromThePreviousOneAndALoopBehindCatchesUp) {
    struct Row {
        const char* what;
        uint32_t processMs;
        int32_t stallAt;
        uint32_t stallMs;
        int32_t correction;
        std::vector<uint32_t> readAt;
        uint32_t gatherMs = 0; // the clock's GatherFor
    };
    std::vector<uint32_t> processing;
    for (uint32_t k = 1; k <= 11; ++k)
        processing.push_back(501 + 3 * (k - 1));
    for (uint32_t k = 12; k <= 20; ++k)
        processing.push_back(50 * (k - 1));
    std::vector<uint32_t> stall(11, 501);
    for (uint32_t at : {550, 600, 650, 820, 820, 820, 850, 900, 950})
        stall.push_back(at);
    std::vector<uint32_t> slower;
    for (uint32_t k = 1; k <= 20; ++k)
        slower.push_back(k <= 9 ? 501 : 57 * (k - 1));
    const Row rows[] = {
        // Values 1 to 11 at once, then one a pace of 50 ms.
        {"one a pace", 0, 0, 0, 0,
         [] {
             std::vector<uint32_t> at(11, 501);
             for (uint32_t k = 12; k <= 20; ++k)
                 at.push_back(50 * (k - 1));
             return at;
         }()},
        // 3 ms of work a value do not add up.
        {"processing", 3, 0, 0, 0, processing},
        // Held up 170 ms at the 14th value: the values due meanwhile are read at once.
        {"stall", 0, 14, 170, 0, stall},
        // The pace is the interval plus the correction.
        {"pace 57", 0, 0, 0, 7, slower},
        // A pace of 0: no wait at all while values wait.
        {"pace 0", 0, 0, 0, -50, std::vector<uint32_t>(20, 501)},
        // A clock that gathers (the window's, which shows a frame's values together): the loop
        // waits to the end of the gathering, 120 ms, wherever a wait of 50 ms was due, and
        // reads the values due meanwhile together when it ends.
        {"gathering", 0, 0, 0, 0,
         [] {
             std::vector<uint32_t> at(11, 501);
             for (uint32_t k : {621, 621, 741, 741, 861, 861, 861, 981, 981})
                 at.push_back(k);
             return at;
         }(),
         120},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SamplingSettings settings; // 50 ms a value
        settings.CountText = "20";
        FakeMeasurementPort port;
        FakePaceClock clock;
        TimedView view{clock};
        view.processMs = row.processMs;
        view.stallAt = row.stallAt;
        view.stallMs = row.stallMs;
        ReceiveLoops loops{settings, port, view, clock};
        std::string reply = "x";
        for (int i = 1; i <= 20; ++i)
            reply += std::to_string(i) + ",";
        port.Reply(reply + "FIN,");
        port.onSend = [&](const std::string& text) {
            if (text.starts_with("@"))
                view.start = clock.ticks;
        };
        int pumps = 0;
        clock.onPump = [&] { ++pumps; };
        if (row.gatherMs > 0)
            clock.gather = [&row] { return std::chrono::milliseconds(row.gatherMs); };
        const ReceivedData data = loops.Receive_C(row.correction);
        EXPECT_EQ(data.End, RunEnd::EndMarker);
        EXPECT_EQ(view.readAt, row.readAt);
        const uint32_t pace = static_cast<uint32_t>(std::max(50 + row.correction, 0));
        for (uint32_t k = 1; k <= view.readAt.size(); ++k)
            EXPECT_GE(view.readAt[k - 1], pace * (k - 1)) << k;
        // Events are handled after every value, waiting or not.
        EXPECT_GE(pumps, 20);
    }
}

TEST(PaceTest, ScheduleStartsAgainWhenTheLoopHasCaughtUpWithTheInstrument) {
    SamplingSettings settings; // 50 ms a value
    settings.CountText = "3";
    FakeMeasurementPort port;
    FakePaceClock clock;
    port.clock = &clock;
    TimedView view{clock};
    ReceiveLoops loops{settings, port, view, clock};
    port.onSend = [&](const std::string& text) {
        if (text.starts_with("@"))
            view.start = clock.ticks;
    };
    // The instrument falls behind the pace between its first two values and sends the third
    // 10 ms after the second: the loop, up to date with it, keeps the pace instead of reading
    // the third one early to make up for the instrument's delay.
    port.Reply("x1,");
    port.Silence(150);
    port.Reply("2,");
    port.Silence(10);
    port.Reply("3,FIN,");
    loops.Receive_C(0);
    EXPECT_EQ(view.readAt, (std::vector<uint32_t>{501, 651, 701}));
}

} // namespace
