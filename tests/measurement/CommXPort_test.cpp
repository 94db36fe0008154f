// Whole runs over a pseudo-terminal: the run logic on the real serial component against the
// simulated instrument, with the real clock and event loop.
#include "RecordingDialogs.h"
#include "RecordingView.h"
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "measurement/MeasurementRun.h"
#include "measurement/NumText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAreArray;

namespace {

// A view whose display fails at one value, standing for any error in the middle of a run.
class FailingView : public RecordingView {
public:
    void ValueStored(int32_t number, double value) override {
        RecordingView::ValueStored(number, value);
        if (number == failAt)
            throw Exception("display failed");
    }
    int32_t failAt = 0;
};

class RunOverPty : public ::testing::Test {
protected:
    void Start(InstrumentOptions options) {
        instrument = std::make_unique<SimulatedInstrument>(std::move(options));
        instrument->Start();
        setenv("TORVEX_COM1", instrument->SlavePath().c_str(), 1);
        ConfigureInstrumentLine(comm);
        comm.SetPortNo(1);
    }
    void TearDown() override {
        comm.Close();
        if (instrument)
            instrument->Stop();
    }
    std::vector<double> Received() const {
        return {state.Samples.begin() + 1, state.Samples.begin() + 1 + state.SampleCount};
    }
    void Mode(bool microsecond) {
        settings.ModeLetter = microsecond ? "L" : "C";
        settings.IntervalUnit = microsecond ? 100 : 10;
        settings.TimeScale = microsecond ? 1000.0 : 1.0;
        settings.IntervalText = microsecond ? "500" : "10"; // 500 µs or 10 ms a value
    }

    std::unique_ptr<SimulatedInstrument> instrument;
    TCommX comm;
    CommXPort port{comm};
    SamplingSettings settings;
    RunState state;
    FailingView view;
    RecordingDialogs dialogs;
    MeasurementRun run{settings, state, port, view, dialogs, [] { return true; }};
};

TEST_F(RunOverPty, MillisecondRunReceivesWhatTheInstrumentSent) {
    Start({});
    settings.IntervalText = "10"; // 10 ms a value
    settings.CountText = "30";
    run.Button1Click();

    ASSERT_EQ(state.SampleCount, 30) << (dialogs.messages.empty() ? "" : dialogs.messages[0]);
    EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
    EXPECT_EQ(view.lines, (std::vector<std::string>{"10＝" + FloatToStr(state.Samples[10]),
                                                    "20＝" + FloatToStr(state.Samples[20]),
                                                    "30＝" + FloatToStr(state.Samples[30])}));
    EXPECT_THAT(instrument->CommandLines(), ::testing::ElementsAre("B", "@C,1,,,,1,3,"));
    std::vector<double> sent{0.0};
    for (double value : instrument->SentValues())
        sent.push_back(value);
    const Statistics expected = ComputeStatistics(sent, 30);
    EXPECT_EQ(view.mean, expected.MeanText);
    EXPECT_EQ(view.stdDev, expected.StdDevText);
    EXPECT_EQ(state.MeanText, expected.MeanText);
    EXPECT_FALSE(state.Measuring);
}

TEST_F(RunOverPty, MicrosecondRunWithConversion) {
    InstrumentOptions options;
    options.values = {"2047", "0", "1000"};
    Start(options);
    settings.ModeLetter = "L";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    settings.IntervalText = "500";
    settings.CountText = "10";
    settings.ConvCode = "2";
    run.Button1Click();

    ASSERT_EQ(state.SampleCount, 3); // the reply carries exactly the listed readings
    EXPECT_EQ(state.Samples[1], 10.0);
    EXPECT_EQ(state.Samples[2], 0.0);
    EXPECT_EQ(state.Samples[3], 4.885197850512946);
    EXPECT_THAT(instrument->CommandLines(), ::testing::ElementsAre("B", "@L,1,,,,5,1,1,"));
}

TEST_F(RunOverPty, StopButtonEndsTheRunAtTheInstrumentsBreak) {
    Start({});
    settings.IntervalText = "10";
    settings.CountText = "2000"; // 20 s unless the break arrives
    QTimer::singleShot(400, [this] { run.Button2Click(); });
    run.Button1Click();

    EXPECT_TRUE(instrument->BreakSeen());
    ASSERT_GT(state.SampleCount, 0);
    EXPECT_LT(state.SampleCount, 2000);
    EXPECT_EQ(view.lines.back(), "B\r");
    const std::vector<double> sent = instrument->SentValues();
    ASSERT_GE(sent.size(), static_cast<size_t>(state.SampleCount));
    EXPECT_THAT(Received(), ElementsAreArray(sent.begin(), sent.begin() + state.SampleCount));
}

TEST_F(RunOverPty, GarbledValueEndsTheRunWithItsText) {
    InstrumentOptions options;
    options.values = {"1234", "1234", "1234", "1234"};
    options.garbageAt = 3;
    Start(options);
    settings.IntervalText = "10";
    settings.CountText = "10";
    try {
        run.Button1Click();
        FAIL() << "no conversion error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'12x4' は浮動小数点数ではありません");
    }
    // The two readings before the garbled one are the run.
    EXPECT_EQ(view.stored.size(), 2u);
    EXPECT_EQ(state.SampleCount, 2);
    EXPECT_EQ(Received(), (std::vector<double>{1234, 1234}));
    EXPECT_EQ(view.mean, "1234");
    EXPECT_FALSE(state.Measuring);
    EXPECT_FALSE(state.DataSaved);
}

TEST_F(RunOverPty, EveryValueIsStoredAtAnyCorrectionOnAPacedOrUnpacedLine) {
    struct Row {
        bool microsecond;
        int32_t correction;
        int lineRate;
    };
    const Row rows[] = {
        {false, -99, 9600}, {false, -6, 9600}, {false, 0, 9600}, {false, 3, 9600},
        {true, -99, 9600},  {true, -6, 9600},  {true, 0, 9600},  {true, 3, 9600},
        {false, -99, 0},    {true, -99, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.microsecond ? "us " : "ms ") << row.correction
                                        << " at " << row.lineRate);
        InstrumentOptions options;
        options.lineRate = row.lineRate;
        Start(options);
        Mode(row.microsecond);
        settings.CountText = "30";
        view.correction = row.correction;
        run.Button1Click();

        EXPECT_EQ(run.LastOutcome().End, RunEnd::EndMarker);
        const std::vector<double> sent = instrument->SentValues();
        EXPECT_EQ(sent.size(), 30u);
        EXPECT_THAT(Received(), ElementsAreArray(sent));
        EXPECT_TRUE(dialogs.messages.empty());
        comm.Close();
        instrument->Stop();
        state.DataSaved = true;
    }
}

TEST_F(RunOverPty, RunAfterAFailedRunReadsOnlyItsOwnReply) {
    InstrumentOptions options;
    options.lineRate = 9600;
    Start(options);
    Mode(false);
    settings.CountText = "50";
    view.failAt = 3; // the instrument goes on sending the other 47 values
    EXPECT_THROW(run.Button1Click(), Exception);
    EXPECT_EQ(run.LastOutcome().End, RunEnd::Error);

    view.failAt = 0;
    settings.CountText = "10";
    run.Button1Click();
    EXPECT_EQ(run.LastOutcome().End, RunEnd::EndMarker);
    EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
    // Each run stops the instrument before its command; the failed one stopped it after.
    EXPECT_EQ(instrument->CommandLines(),
              (std::vector<std::string>{"B", "@C,1,,,,1,5,", "B", "B", "@C,1,,,,1,1,"}));
}

// A program killed in the middle of a reply: its port closes without a break, and the
// instrument goes on sending (or, finishing its replies, holds the next command until done).
TEST_F(RunOverPty, RunAfterAKilledProgramReadsOnlyItsOwnReply) {
    for (bool finishReplies : {false, true}) {
        for (int lineRate : {9600, 0}) {
            SCOPED_TRACE(testing::Message()
                         << (finishReplies ? "finishes" : "replaces") << " at " << lineRate);
            InstrumentOptions options;
            options.lineRate = lineRate;
            options.finishReplies = finishReplies;
            Start(options);
            {
                TCommX killed;
                ConfigureInstrumentLine(killed);
                killed.SetPortNo(1);
                killed.Open();
                killed.SendString("@C,1,,,,1,20,\r"); // 200 values, 2 s
                ASSERT_TRUE(instrument->WaitUntil(
                    [](const InstrumentRecord& r) { return r.sentValues.size() >= 30; },
                    std::chrono::seconds(10)));
                killed.Close();
            }
            Mode(false);
            settings.CountText = "10";
            dialogs.messages.clear();
            run.Button1Click();
            EXPECT_EQ(run.LastOutcome().End, RunEnd::EndMarker);
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0];
            ASSERT_EQ(state.SampleCount, 10);
            EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
            EXPECT_EQ(instrument->CommandLines().back(), "@C,1,,,,1,1,");
            comm.Close();
            instrument->Stop();
            state.DataSaved = true;
        }
    }
}

// The run polls the port for its bytes: their arrival wakes the main thread for nothing, so
// no report of received characters reaches it however many values come in.
TEST_F(RunOverPty, ArrivingBytesSendNoReportsToTheMainThread) {
    class ReportCounter : public QObject {
    public:
        bool eventFilter(QObject*, QEvent* event) override {
            // The component's reports are events of a type of its own.
            if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser)
                ++reports;
            return false;
        }
        int reports = 0;
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    InstrumentOptions options;
    options.lineRate = 9600;
    Start(options);
    Mode(false);
    settings.CountText = "30";
    run.Button1Click();
    QCoreApplication::instance()->removeEventFilter(&counter);

    EXPECT_EQ(run.LastOutcome().End, RunEnd::EndMarker);
    EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
    EXPECT_EQ(state.SampleCount, 30);
    EXPECT_EQ(counter.reports, 0);
    state.DataSaved = true;
}

// A loop that waits for input sleeps until the line has been quiet long enough or until bytes
// arrive or the line hangs up, rather than looking every millisecond: a reply that stops
// without its end marker (a quiet time of about 280 ms) or hangs up costs a few waits.
TEST_F(RunOverPty, WaitsForInputEndAtArrivalsAndAtTheQuietTimeWithoutPolling) {
    class CountingClock : public PaceClock {
    public:
        uint32_t Ticks() override { return SystemPaceClock().Ticks(); }
        void ProcessMessages() override { SystemPaceClock().ProcessMessages(); }
        void WaitForEvents(std::chrono::milliseconds timeout) override {
            ++waits;
            SystemPaceClock().WaitForEvents(timeout);
        }
        int waits = 0;
    };
    struct Row {
        const char* what;
        bool hangUp;
        RunEnd end;
    };
    const Row rows[] = {{"quiet line", false, RunEnd::QuietLine},
                        {"hang-up", true, RunEnd::LostConnection}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InstrumentOptions options;
        options.lineRate = 9600;
        (row.hangUp ? options.hangUpAfter : options.stopAfter) = 5;
        Start(options);
        Mode(false);
        settings.CountText = "10";
        CountingClock clock;
        MeasurementRun counted{settings, state, port, view, dialogs, [] { return true; }, clock};
        counted.Button1Click();
        EXPECT_EQ(counted.LastOutcome().End, row.end);
        EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
        // The quiet wait before the command and, without the hang-up, the one after the
        // reply would each be some 270 looks at the port.
        EXPECT_LT(clock.waits, 60);
        instrument->Stop();
        comm.Close();
        state.DataSaved = true;
    }
}

// The instrument hangs up a few moments after its last value, not waiting for the program to
// read: whatever reached the computer before that is kept, also with a reader slowed down.
TEST_F(RunOverPty, HangUpThatDoesNotWaitKeepsEveryValueThatArrived) {
    struct Row {
        bool microsecond;
        int values;
        int delayMs;
    };
    const Row rows[] = {{false, 29, 20}, {false, 5, 100}, {true, 12, 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.values << " values, hang-up after " << row.delayMs << " ms");
        InstrumentOptions options;
        options.lineRate = 9600;
        options.hangUpAfter = row.values;
        options.hangUpDelayMs = row.delayMs;
        Start(options);
        Mode(row.microsecond);
        settings.CountText = "100";
        view.correction = 25; // a busy computer reads behind the instrument
        dialogs.errors.clear();
        run.Button1Click();

        EXPECT_TRUE(instrument->Record().hungUp);
        EXPECT_EQ(run.LastOutcome().End, RunEnd::LostConnection);
        ASSERT_EQ(state.SampleCount, row.values);
        EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
        EXPECT_EQ(dialogs.errors, std::vector<std::string>{LostConnectionText(row.values, 100)});
        instrument->Stop();
        state.DataSaved = true;
    }
}

// An XOFF that no XON follows holds the line: the command cannot leave.
TEST_F(RunOverPty, HeldLineIsNamed) {
    InstrumentOptions options;
    options.script = "\x13"; // the reply is an XOFF and nothing else
    Start(options);
    Mode(false);
    settings.CountText = "10";
    run.Button1Click(); // nothing arrives
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{kZeroDataMessage});
    try {
        run.Button1Click();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), HeldLineText());
    }
    EXPECT_EQ(run.LastOutcome().End, RunEnd::Error);
    EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu);
}

TEST_F(RunOverPty, LostConnectionKeepsWhatArrived) {
    for (bool microsecond : {false, true}) {
        SCOPED_TRACE(microsecond);
        InstrumentOptions options;
        options.lineRate = 9600;
        options.hangUpAfter = 12;
        Start(options);
        Mode(microsecond);
        settings.CountText = "30";
        dialogs.errors.clear();
        run.Button1Click();

        EXPECT_EQ(run.LastOutcome().End, RunEnd::LostConnection);
        ASSERT_EQ(state.SampleCount, 12);
        EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
        EXPECT_EQ(view.mean, state.MeanText);
        EXPECT_FALSE(state.DataSaved);
        EXPECT_EQ(dialogs.errors, std::vector<std::string>{LostConnectionText(12, 30)});
        EXPECT_EQ(comm.Handle(), 0xFFFFFFFFu); // the gone device is let go
        instrument->Stop();
    }
}

} // namespace

int main(int argc, char** argv) {
    // Notifications of the serial component reach the main thread through Qt's event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
