// Whole runs over a pseudo-terminal: the run logic on the real serial component against the
// simulated instrument, with the real clock and event loop.
#include "RecordingView.h"
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/CommXPort.h"
#include "measurement/MeasurementRun.h"
#include "measurement/NumText.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAreArray;

namespace {

// Stands in for the operator and never blocks: each question is answered No and the save dialog
// counts as cancelled. Only message texts are kept, so that a failed run can print the first one.
class Dialogs : public OperatorDialogs {
public:
    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::No;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string&) override {}
    bool ExecuteSaveDialog(std::string&) override { return false; }
    std::vector<std::string> messages;
};

class RunOverPty : public ::testing::Test {
protected:
    // Call this before the run's button. The instrument starts first because its pseudo-terminal's
    // path goes into the variable that stands for port 1; the last argument of setenv replaces the
    // path an earlier test left there.
    void Start(InstrumentOptions options) {
        instrument = std::make_unique<SimulatedInstrument>(std::move(options));
        instrument->Start();
        setenv("TORVEX_COM1", instrument->SlavePath().c_str(), 1);
        comm.SetBitRate(9600);
        comm.SetCharSize(8);
        comm.SetFlowCtrl(cfcXonXoff);
        comm.SetParityBit(cpbNone);
        comm.SetStopBit(csb1);
        comm.SetPortNo(1);
    }
    // The serial side closes while the instrument still holds its end. The pointer is null if a
    // test never got as far as Start.
    void TearDown() override {
        comm.Close();
        if (instrument)
            instrument->Stop();
    }
    // Readings are stored from index 1, so index 0 is skipped: with a count of 3 this returns
    // Samples[1] to Samples[3].
    std::vector<double> Received() const {
        return {state.Samples.begin() + 1, state.Samples.begin() + 1 + state.SampleCount};
    }

    std::unique_ptr<SimulatedInstrument> instrument;
    // Declaration order matters from here on: port is built on comm, and run on the objects above
    // it. Destruction goes the other way, so run is gone before what it uses.
    TCommX comm;
    CommXPort port{comm};
    SamplingSettings settings;
    RunState state;
    RecordingView view;
    Dialogs dialogs;
    MeasurementRun run{settings, state, port, view, dialogs, [] { return true; }};
};

TEST_F(RunOverPty, MillisecondRunReceivesWhatTheInstrumentSent) {
    Start({});
    settings.IntervalText = "10"; // 10 ms a value
    settings.CountText = "30";
    run.Button1Click();

    // Stops the test here on a short run, since the checks below index up to Samples[30].
    ASSERT_EQ(state.SampleCount, 30) << (dialogs.messages.empty() ? "" : dialogs.messages[0]);
    EXPECT_THAT(Received(), ElementsAreArray(instrument->SentValues()));
    // The view gets a line only for every tenth reading, so 30 readings give three.
    EXPECT_EQ(view.lines, (std::vector<std::string>{"10＝" + FloatToStr(state.Samples[10]),
                                                    "20＝" + FloatToStr(state.Samples[20]),
                                                    "30＝" + FloatToStr(state.Samples[30])}));
    EXPECT_THAT(instrument->CommandLines(), ::testing::ElementsAre("@C,1,,,,1,3,"));
    // The leading 0.0 fills the unused index 0, giving ComputeStatistics the same layout as
    // state.Samples.
    std::vector<double> sent{0.0};
    for (double value : instrument->SentValues())
        sent.push_back(value);
    const Statistics expected = ComputeStatistics(sent, 30);
    EXPECT_EQ(view.mean, expected.MeanText);
    EXPECT_EQ(view.stdDev, expected.StdDevText);
    EXPECT_EQ(state.MeanText, expected.MeanText);
    EXPECT_FALSE(state.Measuring);
}

// The conversion maps 2047 to 10, so 1000 becomes 1000 × 10 / 2047 = 4.885…. Ten readings are
// asked for and three arrive; the run must still end, with a count of 3.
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
    EXPECT_THAT(instrument->CommandLines(), ::testing::ElementsAre("@L,1,,,,5,1,1,"));
}

TEST_F(RunOverPty, StopButtonEndsTheRunAtTheInstrumentsBreak) {
    Start({});
    settings.IntervalText = "10";
    settings.CountText = "2000"; // 20 s unless the break arrives
    // Button1Click returns only when the run is over, so the stop has to come from a timer that
    // fires inside it. At 10 ms a value, 400 ms leaves time for some readings but far fewer than
    // 2000.
    QTimer::singleShot(400, [this] { run.Button2Click(); });
    run.Button1Click();

    EXPECT_TRUE(instrument->BreakSeen());
    ASSERT_GT(state.SampleCount, 0);
    EXPECT_LT(state.SampleCount, 2000);
    EXPECT_EQ(view.lines.back(), "B\r");
    const std::vector<double> sent = instrument->SentValues();
    // The instrument may have sent more than the run took in before the break, so only the first
    // SampleCount values are compared; this check keeps that range inside the vector.
    ASSERT_GE(sent.size(), static_cast<size_t>(state.SampleCount));
    EXPECT_THAT(Received(), ElementsAreArray(sent.begin(), sent.begin() + state.SampleCount));
}

// The third value arrives as 12x4 and its conversion error leaves Button1Click. The state then
// still shows a count of 0 and a run in progress, although the view already holds two readings.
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
    EXPECT_EQ(state.SampleCount, 0);
    EXPECT_TRUE(state.Measuring);
    EXPECT_EQ(view.stored.size(), 2u); // the two readings before the garbled one
}

} // namespace

// The application object is created before the first test and outlives them all.
int main(int argc, char** argv) {
    // Notifications of the serial component reach the main thread through Qt's event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
