/*
 * Drives a measurement run through its two buttons against a scripted port, view, dialogs and
 * clock, then checks the stored run, the bytes sent, the messages and the reported outcome. A test
 * queues the reply first, and the start click then carries the run through to its end before it
 * returns. Whatever must happen in the middle of a run is therefore injected through callbacks
 * that fire when the clock pumps events or the port sends. State carries over from one click to
 * the next, and DataSaved decides whether a later click first asks about saving.
 */
#include "FakeMeasurementPort.h"
#include "RecordingView.h"
#include "measurement/MeasurementRun.h"
#include "measurement/NumText.h"
#include "platform/Exceptions.h"

#include <cfloat>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Gives the same scripted answer to each question and records the texts. The default No discards
// unsaved data, so a test that clicks start repeatedly gets its next run without setting an
// answer.
class ScriptedDialogs : public OperatorDialogs {
public:
    DialogResult Ask(const std::string& caption, const std::string& text,
                     DialogButtons buttons) override {
        asked.push_back(caption + "|" + text);
        EXPECT_EQ(buttons, DialogButtons::YesNoCancel);
        return answer;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& message) override { errors.push_back(message); }
    bool ExecuteSaveDialog(std::string&) override { return false; }

    DialogResult answer = DialogResult::No;
    std::vector<std::string> asked;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
};

// The deviation divides by n, not n - 1: for 1, 2, 3, 4 the squared distances from 2.5 add up to
// 5, and the root of 5 / 4 is 1.118. Texts carry at most 15 significant digits.
TEST(Statistics, WorkedExamples) {
    struct Row {
        std::vector<double> values;
        const char* mean;
        const char* stdDev;
    };
    const Row rows[] = {
        {{2, 4, 4, 4, 5, 5, 7, 9}, "5", "2"},
        {{1, 2, 3, 4}, "2.5", "1.11803398874989"},
        {{-2.25}, "-2.25", "0"},
        {{1.5, 2, 2.25}, "1.91666666666667", "0.311804782231162"},
    };
    for (const Row& row : rows) {
        RunState state;
        // Index 0 is a filler that the statistics must leave out; counted in, it would pull each
        // mean towards zero.
        state.Samples = {0.0};
        state.Samples.insert(state.Samples.end(), row.values.begin(), row.values.end());
        state.SampleCount = static_cast<int32_t>(row.values.size());
        UMean(state);
        EXPECT_EQ(state.MeanText, row.mean);
        EXPECT_EQ(state.StdDevText, row.stdDev);
        // The numbers are those the texts were made from.
        const Statistics numbers = ComputeStatistics(state.Samples, state.SampleCount);
        EXPECT_EQ(FloatToStr(numbers.Mean), row.mean);
        EXPECT_EQ(FloatToStr(numbers.StdDev), row.stdDev);
    }
}

// In the second case the sum itself cancels to 0, so only the squares can raise the overflow.
TEST(Statistics, SumTooLargeForADoubleOverflows) {
    EXPECT_THROW(ComputeStatistics({0.0, DBL_MAX, DBL_MAX}, 2), EOverflow);
    EXPECT_THROW(ComputeStatistics({0.0, DBL_MAX, -DBL_MAX}, 2), EOverflow); // the squares
}

class MeasurementRunTest : public ::testing::Test {
protected:
    void Reply(const std::string& bytes) { port.Reply(bytes); }

    SamplingSettings settings;
    RunState state;
    FakeMeasurementPort port;
    RecordingView view;
    ScriptedDialogs dialogs;
    FakePaceClock clock;
    int saves = 0;
    // Stands in for a completed save: it sets DataSaved as well as returning true. Tests replace
    // it to make the save fail.
    std::function<bool()> save = [this] {
        ++saves;
        state.DataSaved = true;
        return true;
    };
    // Declared last because it is constructed from the members above. The save callback goes
    // through a lambda that looks up `save` at call time, so a test can assign a new function
    // after the run object exists.
    MeasurementRun run{settings, state, port, view, dialogs, [this] { return save(); }, clock};
};

TEST_F(MeasurementRunTest, RunWithDataShowsStatisticsAndMarksThemUnsaved) {
    // The first byte of a reply is thrown away before parsing, so "x" is no part of the first
    // value. "FIN" ends the reply early, well before the 100 values asked for by default.
    Reply("x1,2,3,4,FIN,");
    run.Button1Click();
    EXPECT_THAT(dialogs.asked, IsEmpty()); // the first run asks nothing
    EXPECT_THAT(view.captions, ElementsAre("測定中", "測定開始"));
    EXPECT_EQ(view.clears, 1);
    EXPECT_EQ(state.SampleCount, 4);
    EXPECT_THAT(state.Samples, ElementsAre(0.0, 1.0, 2.0, 3.0, 4.0));
    EXPECT_EQ(state.MeanText, "2.5");
    EXPECT_EQ(state.StdDevText, "1.11803398874989");
    EXPECT_EQ(view.mean, "2.5");
    EXPECT_EQ(view.stdDev, "1.11803398874989");
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_FALSE(state.Measuring);
    EXPECT_FALSE(state.DataSaved);
    EXPECT_FALSE(state.NoRunYet);
    EXPECT_FALSE(run.RunInProgress());
}

// A run without values clears the display but must not touch the stored data: 5 and 7 with their
// mean 6 survive. Measuring stays true, unlike after a run with data, and DataSaved stays false,
// so the older values are still asked about next time.
TEST_F(MeasurementRunTest, RunWithoutDataShowsTheMessageAndKeepsTheLastRun) {
    settings.CountText = "2";
    Reply("x5,7,FIN,");
    run.Button1Click();
    const RunState before = state;

    dialogs.answer = DialogResult::No;
    run.Button1Click(); // nothing arrives
    EXPECT_THAT(dialogs.messages, ElementsAre("受信エラー！受信データ数が 0 です"));
    EXPECT_TRUE(state.Measuring);
    EXPECT_EQ(state.SampleCount, before.SampleCount);
    EXPECT_EQ(state.Samples, before.Samples);
    EXPECT_EQ(state.MeanText, "6");
    EXPECT_FALSE(state.DataSaved);
    EXPECT_FALSE(state.NoRunYet);
    EXPECT_TRUE(view.mean.empty()); // cleared at the start and not shown again
    EXPECT_EQ(view.captions.back(), "測定開始");
}

// Yes saves and then measures, No measures and lets the new values replace the old, and Cancel
// throws EAbort before the port is touched, which the unchanged call count shows.
TEST_F(MeasurementRunTest, UnsavedDataIsAskedAboutBeforeANewRun) {
    Reply("x5,");
    run.Button1Click();

    const std::string question =
        "保存確認|測定されたデータが保存されていません\r\n保存しますか？\r\n\r\n"
        "「いいえ」を選択すると測定されたデータは\r\n破棄されます！";
    dialogs.answer = DialogResult::Yes;
    Reply("x6,");
    run.Button1Click();
    EXPECT_THAT(dialogs.asked, ElementsAre(question));
    EXPECT_EQ(saves, 1);
    EXPECT_THAT(state.Samples, ElementsAre(0.0, 6.0));

    dialogs.answer = DialogResult::No;
    Reply("x7,");
    run.Button1Click();
    EXPECT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(saves, 1);
    EXPECT_THAT(state.Samples, ElementsAre(0.0, 7.0));

    // Cancel starts nothing and keeps the data unsaved, as the close question's Cancel does.
    const size_t calls = port.calls.size();
    dialogs.answer = DialogResult::Cancel;
    EXPECT_THROW(run.Button1Click(), EAbort);
    EXPECT_EQ(dialogs.asked.size(), 3u);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(port.calls.size(), calls);
    EXPECT_THAT(state.Samples, ElementsAre(0.0, 7.0));
    EXPECT_FALSE(state.DataSaved);
    EXPECT_FALSE(state.Measuring);
    EXPECT_FALSE(run.RunInProgress());

    state.DataSaved = true; // after a save nothing is asked
    Reply("x8,");
    run.Button1Click();
    EXPECT_EQ(dialogs.asked.size(), 3u);
}

// A cancelled file dialog, a question declined inside the save and a failed save all keep the
// last run and start nothing.
TEST_F(MeasurementRunTest, SaveThatDidNotCompleteStartsNoRun) {
    Reply("x5,");
    run.Button1Click();
    const RunState before = state;
    const size_t calls = port.calls.size();

    struct Row {
        const char* what;
        std::function<bool()> save;
        bool abort;
    };
    // A save that returns false is turned into EAbort by the run, just like a cancelled dialog,
    // whereas a real I/O error reaches the caller with its own type.
    const Row rows[] = {
        {"dialog cancelled", []() -> bool { throw EAbort(); }, true},
        {"question declined", [] { return false; }, true},
        {"save failed", []() -> bool { throw EInOutError(5); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dialogs.answer = DialogResult::Yes;
        save = row.save;
        if (row.abort)
            EXPECT_THROW(run.Button1Click(), EAbort);
        else
            EXPECT_THROW(run.Button1Click(), EInOutError);
        EXPECT_EQ(port.calls.size(), calls);
        EXPECT_EQ(state.Samples, before.Samples);
        EXPECT_FALSE(state.DataSaved);
        EXPECT_FALSE(state.Measuring);
        EXPECT_FALSE(run.RunInProgress());
        EXPECT_EQ(view.captions.back(), "測定開始");
    }
}

// Both replies fail on their first value: "abc" is no number and 1e999 does not fit a double. With
// nothing new to keep, the earlier 1, 2, 3 stay, but the caption and Measuring remain as they were
// during the run.
TEST_F(MeasurementRunTest, ErrorBeforeAnyValueLeavesTheLastRunWithDataWhole) {
    Reply("x1,2,3,");
    run.Button1Click();
    const RunState before = state;

    for (const char* reply : {"xabc,9,9,", "x1e999,9,"}) {
        // Reset so that the check below notices if the failed run enables saving.
        view.saveEnabled = false;
        Reply(reply);
        EXPECT_THROW(run.Button1Click(), Exception) << reply;
        EXPECT_EQ(state.Samples, before.Samples);
        EXPECT_EQ(state.SampleCount, 3);
        EXPECT_EQ(state.MeanText, "2");
        EXPECT_EQ(state.StdDevText, before.StdDevText);
        EXPECT_TRUE(state.Measuring);
        EXPECT_FALSE(state.DataSaved);
        EXPECT_EQ(view.captions.back(), "測定中");
        EXPECT_FALSE(view.saveEnabled);
        EXPECT_FALSE(run.RunInProgress());
    }
}

// Each value fits a double, but the sum of 3.4e308 does not. The statistics must be computed
// before anything is stored, or the samples would be left without a mean.
TEST_F(MeasurementRunTest, OverflowInTheStatisticsCommitsNothing) {
    Reply("x1.7e308,1.7e308,");
    EXPECT_THROW(run.Button1Click(), EOverflow);
    EXPECT_EQ(state.SampleCount, 0);
    EXPECT_THAT(state.Samples, IsEmpty());
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_TRUE(state.Measuring);
    EXPECT_TRUE(state.DataSaved);
}

// The callback clicks start again each time the running loop pumps events. Without the guard each
// nested click would open the port and begin a run inside the run.
TEST_F(MeasurementRunTest, SecondStartDuringARunIsIgnored) {
    Reply("x1,2,");
    clock.onPump = [&] { run.Button1Click(); };
    run.Button1Click();
    EXPECT_EQ(std::count(port.calls.begin(), port.calls.end(), "Open"), 1);
    EXPECT_EQ(state.SampleCount, 2);
}

TEST_F(MeasurementRunTest, StopButtonSendsTheBreakOnlyWhileMeasuring) {
    run.Button2Click(); // before the first run the port is closed and nothing is measured
    // With the port open a send would succeed, so the empty `sent` shows that the button itself
    // held the break back.
    port.open = true;
    run.Button2Click();
    EXPECT_EQ(port.sent, "");

    // The instrument stops sending and answers the break with "B"; the run keeps what
    // arrived before it.
    port.onSend = [&](const std::string& text) {
        // The run also sends a break ahead of its command. The port is not yet commanded then, so
        // that one is passed over and only the operator's break is answered here.
        if (text != "B\r" || !port.commanded)
            return;
        // Drops the "2," that has not arrived yet, as if the instrument had stopped sending.
        port.batches.clear();
        port.Reply("B");
    };
    // The second value is still on its way when the operator clicks.
    port.clock = &clock;
    Reply("x1,");
    // Measured on the fake clock, which the port needs a pointer to. The gap gives the click a
    // moment when exactly one value is stored.
    port.Silence(5);
    Reply("2,");
    // Events are pumped many times while one value is stored; the flag keeps it to a single click.
    bool clicked = false;
    clock.onPump = [&] {
        if (!clicked && view.stored.size() == 1) {
            clicked = true;
            run.Button2Click();
        }
    };
    run.Button1Click();
    // In order: the break that quiets the line, the measuring command, and the operator's break.
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\rB\r");
    EXPECT_EQ(state.SampleCount, 1);
    EXPECT_THAT(view.lines, ElementsAre("B\r"));
    EXPECT_THAT(dialogs.messages, IsEmpty()); // the operator's stop is a normal end
    EXPECT_TRUE(EndedAsRequested(run.LastOutcome()));

    clock.onPump = nullptr;
    run.Button2Click(); // after a run with data
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\rB\r");

    // No reply is queued, so the run ends empty and Measuring stays true. The button goes by that
    // flag, and the break is sent although no run is in progress.
    run.Button1Click(); // a run without data leaves Measuring set
    port.sent.clear();
    run.Button2Click();
    EXPECT_EQ(port.sent, "B\r");
}

// All three values arrive in one batch, yet the stop takes effect between them: events are handled
// after each stored value, and the third is not kept. The callback may ask repeatedly while two
// values are stored, but one break goes out.
TEST_F(MeasurementRunTest, StopRequestForACloseEndsTheRunWithItsValues) {
    run.RequestStop(); // no run: nothing happens
    EXPECT_EQ(port.sent, "");

    Reply("x1,2,3,");
    clock.onPump = [&] {
        if (view.stored.size() == 2)
            run.RequestStop();
    };
    run.Button1Click();
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\rB\r");
    EXPECT_EQ(state.SampleCount, 2);
    EXPECT_FALSE(state.Measuring);
    EXPECT_THAT(dialogs.messages, IsEmpty());
}

// In this mode two leading bytes are dropped, values end with a carriage return, and the three
// letters after each number are ignored, which leaves 1.5 and 2.5 with the mean 2. The interval
// field of the command is 1000 / 100 = 10.
TEST_F(MeasurementRunTest, ModeLetterChoosesTheLoopAndCorrectionIsReadOnce) {
    settings.ModeLetter = "L";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    settings.IntervalText = "1000";
    view.correction = 4;
    Reply("xy1.5abc\r2.5abc\rFIN\r");
    run.Button1Click();
    EXPECT_EQ(port.sent, "B\r@L,1,,,,10,10,1,\r");
    EXPECT_EQ(state.MeanText, "2");
    // After the quiet line that follows the instrument's answer to the first break.
    EXPECT_THAT(std::vector<uint32_t>(clock.waits.end() - 3, clock.waits.end()),
                ElementsAre(201u, 10u, 10u)); // 6 ms + 4
}

// A lost connection with values in hand still produces a complete run with statistics and saving
// enabled. An error box takes the place of the usual messages, and no closing break is sent, so
// the command is the last thing in `sent`.
TEST_F(MeasurementRunTest, LostConnectionKeepsTheValuesAsTheRunAndSaysSo) {
    Reply("x1,2,3,");
    port.HangUpAfterReply();
    run.Button1Click();
    EXPECT_EQ(state.SampleCount, 3);
    EXPECT_EQ(view.mean, "2");
    EXPECT_TRUE(view.saveEnabled);
    EXPECT_FALSE(state.DataSaved);
    EXPECT_FALSE(state.Measuring);
    EXPECT_THAT(dialogs.errors,
                ElementsAre("データを 3 個受信したところで接続が切れました（要求 100 個）"));
    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_EQ(port.calls.back(), "Close"); // the gone device is let go
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\r");
    EXPECT_EQ(run.LastOutcome().End, RunEnd::LostConnection);

    // Lost before any value: the same box in place of the zero-data message.
    port.batches.clear();
    run.Button1Click();
    EXPECT_THAT(dialogs.errors.back(),
                "データを 0 個受信したところで接続が切れました（要求 100 個）");
    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_EQ(state.SampleCount, 3);
    EXPECT_EQ(port.sent, "B\r@C,1,,,,5,10,\rB\r@C,1,,,,5,10,\r"); // stopped before the command
}

// A message appears exactly when the ending differs from what was asked for. The values are stored
// either way, surplus ones included: with 35 received for 10 requested, all 35 are kept and 25 are
// reported as excess.
TEST_F(MeasurementRunTest, EveryEndingIsComparedWithTheRequest) {
    struct Row {
        std::string reply;
        const char* countText;
        RunEnd end;
        std::vector<std::string> messages;
    };
    // Builds a reply of n equal values; values(2, "FIN,") gives "x1,1,FIN,".
    auto values = [](int n, const char* end) {
        std::string reply = "x";
        for (int i = 0; i < n; ++i)
            reply += "1,";
        return reply + end;
    };
    // A right count with no FIN passes silently, while a wrong count is reported even with FIN. In
    // the row with "3B", the 3 has no comma after it when the break answer comes, so only 1 and 2
    // count. In the last row the count matches too; only the discarded byte, the digit 1, reveals
    // that the first value lost its start and reads as 001.25.
    const Row rows[] = {
        {values(10, "FIN,"), "10", RunEnd::EndMarker, {}},
        {values(10, ""), "10", RunEnd::QuietLine, {}}, // all values, its "FIN" lost
        {values(7, "FIN,"),
         "10",
         RunEnd::EndMarker,
         {"受信データ数が要求と異なります（受信 7 個／要求 10 個）"}},
        // Past the count the break is sent; this reply takes no notice of it.
        {values(35, "FIN,"),
         "10",
         RunEnd::EndMarker,
         {"要求した数を超えてデータが届いたため中止コマンドを送りました（受信 35 個／要求 10 "
          "個／超過 25 個）"}},
        // Two whole-number readings merged by a lost comma make one value too few.
        {"x1001,1002,10031004,1005,FIN,",
         "5",
         RunEnd::EndMarker,
         {"受信データ数が要求と異なります（受信 4 個／要求 5 個）"}},
        {values(2, ""),
         "10",
         RunEnd::QuietLine,
         {"応答が終わりの印 FIN なしで途切れました（受信 2 個／要求 10 個）"}},
        {values(12, ""),
         "10",
         RunEnd::QuietLine,
         {"要求した数を超えてデータが届いたため中止コマンドを送りました（受信 12 個／要求 10 "
          "個／超過 2 個）"}},
        {"x1,2,3B4,5,",
         "10",
         RunEnd::BreakAnswer,
         {"測定器が応答を途中で終えました (B)（受信 2 個／要求 10 個）"}},
        // A reply without its leading byte: the count is right, the first value is not.
        {"1001.25,1002,FIN,",
         "2",
         RunEnd::EndMarker,
         {"応答の先頭で読み捨てたバイト '1' (0x31) は数値の一部です。応答に先頭のバイトがなく、"
          "最初の値が欠けているおそれがあります（受信 2 個／要求 2 個）"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        dialogs.messages.clear();
        port.batches.clear();
        // Keeps the save question from the previous row out of this one.
        state.DataSaved = true;
        settings.CountText = row.countText;
        Reply(row.reply);
        run.Button1Click();
        EXPECT_EQ(run.LastOutcome().End, row.end);
        EXPECT_EQ(dialogs.messages, row.messages);
        EXPECT_EQ(EndedAsRequested(run.LastOutcome()), row.messages.empty());
        // The values are the run all the same.
        EXPECT_FALSE(state.Measuring);
        EXPECT_FALSE(state.DataSaved);
        EXPECT_EQ(state.SampleCount, run.LastOutcome().Values);
    }
}

// Once at least one value is stored, an error ends the run like a normal finish: the values before
// it are committed with their statistics, saving is enabled and the exception still reaches the
// caller. Values after the faulty one are never taken, so the 6 in the first row is lost.
TEST_F(MeasurementRunTest, ErrorKeepsTheValuesBeforeItAsTheRun) {
    struct Row {
        const char* reply;
        std::vector<double> kept;
        bool overflow;
    };
    const Row rows[] = {
        {"x1,2,3,4,5,12x4,6,", {1, 2, 3, 4, 5}, false},
        {"x1,2,1e400,3,", {1, 2}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        // A fresh state makes each row a first run, so the kept values cannot come from the row
        // before.
        RunState fresh;
        state = fresh;
        view.saveEnabled = false;
        view.captions.clear();
        Reply(row.reply);
        if (row.overflow)
            EXPECT_THROW(run.Button1Click(), EOverflow);
        else
            EXPECT_THROW(run.Button1Click(), EConvertError);
        std::vector<double> samples{0.0};
        samples.insert(samples.end(), row.kept.begin(), row.kept.end());
        EXPECT_EQ(state.Samples, samples);
        EXPECT_EQ(state.SampleCount, static_cast<int32_t>(row.kept.size()));
        const Statistics expected = ComputeStatistics(samples, state.SampleCount);
        EXPECT_EQ(view.mean, expected.MeanText);
        EXPECT_EQ(state.StdDevText, expected.StdDevText);
        EXPECT_TRUE(view.saveEnabled);
        EXPECT_FALSE(state.DataSaved);
        EXPECT_FALSE(state.Measuring);
        EXPECT_FALSE(state.NoRunYet);
        EXPECT_THAT(view.captions, ElementsAre("測定中", "測定開始"));
        EXPECT_EQ(run.LastOutcome().End, RunEnd::Error);
        EXPECT_EQ(run.LastOutcome().Values, static_cast<int32_t>(row.kept.size()));
        // The carriage return before the B closes the measuring command, so the break is the very
        // next thing sent.
        EXPECT_TRUE(port.sent.ends_with("\rB\r")); // the instrument is stopped
    }

    // An error before the first value leaves the last run as it was.
    const RunState before = state;
    state.DataSaved = true;
    Reply("xabc,1,");
    EXPECT_THROW(run.Button1Click(), EConvertError);
    EXPECT_EQ(state.Samples, before.Samples);
    EXPECT_TRUE(state.Measuring);
}

// Four clicks give three outcomes. A run that fails partway is reported with the values it kept,
// but a click that ends at the save question never became a run, so it adds nothing and
// LastOutcome still describes the third click.
TEST_F(MeasurementRunTest, EveryRunThatStartedReportsHowItEnded) {
    Reply("x1,2,FIN,");
    run.Button1Click();
    Reply("x1,abc,");
    EXPECT_THROW(run.Button1Click(), EConvertError);
    Reply("x4,");
    state.DataSaved = true;
    run.Button1Click();
    dialogs.answer = DialogResult::Yes;
    save = [] { return false; }; // a cancelled save: no run starts
    EXPECT_THROW(run.Button1Click(), EAbort);

    ASSERT_EQ(view.outcomes.size(), 3u);
    EXPECT_EQ(view.outcomes[0].End, RunEnd::EndMarker);
    EXPECT_EQ(view.outcomes[0].Values, 2);
    EXPECT_EQ(view.outcomes[0].Requested, 100);
    EXPECT_EQ(view.outcomes[1].End, RunEnd::Error);
    EXPECT_EQ(view.outcomes[1].Values, 1);
    EXPECT_EQ(view.outcomes[2].End, RunEnd::QuietLine);
    EXPECT_EQ(view.outcomes[2].Values, 1);
    EXPECT_EQ(run.LastOutcome().End, RunEnd::QuietLine);
}

// The stop button during the measuring time of the microsecond mode (here 15000 values at
// 25 ms, over six minutes): the instrument answers the break at once, and the run ends with
// that answer rather than once the measuring time is over.
TEST_F(MeasurementRunTest, StopButtonEndsTheMeasuringTimeOnceTheInstrumentAnswers) {
    settings.ModeLetter = "L";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    settings.IntervalText = "25000";
    settings.CountText = "15000";
    // Sending the command schedules the press 2000 ticks later, and the break that follows it is
    // answered at once. The first break comes before the command and matches neither branch.
    port.onSend = [&](const std::string& text) {
        if (text.starts_with("@"))
            clock.eventAt = clock.ticks + 2000; // the operator presses the stop button
        else if (text == kBreakCommand && port.commanded)
            port.Reply("B");
    };
    uint32_t stopAt = 0;
    // The clock clears eventAt when it cuts a wait short, so an empty eventAt after the command
    // means that the moment of the press has come. Ticks start at 1000, which leaves 0 free to
    // mean not pressed yet.
    clock.onPump = [&] {
        if (port.commanded && stopAt == 0 && !clock.eventAt) {
            stopAt = clock.ticks;
            run.Button2Click();
        }
    };
    run.Button1Click();
    ASSERT_NE(stopAt, 0u);
    EXPECT_EQ(run.LastOutcome().End, RunEnd::BreakAnswer);
    // The full measuring time would be 15000 x 25 ms = 375 seconds, so ending within one second
    // shows that the wait was really cut short.
    EXPECT_LT(clock.ticks - stopAt, 1000u) << "ended " << clock.ticks - stopAt << " ms later";
    EXPECT_EQ(port.sent, "B\r@L,1,,,,250,1500,1,\rB\r");
}

TEST_F(MeasurementRunTest, StopRequestEndsTheWaitForTheFirstBytes) {
    settings.ModeLetter = "L";
    settings.IntervalUnit = 100;
    settings.TimeScale = 1000.0;
    settings.IntervalText = "1000";
    // The reply's first bytes are waited for, handling events, and never read blind: a stop
    // during that wait ends the run at once, with no read started.
    int reads = 0;
    // Reads before the command are left out, since the answer to the preceding break may be read
    // then.
    port.onRead = [&] {
        if (port.commanded)
            ++reads;
    };
    uint32_t stopAt = 0;
    clock.onPump = [&] {
        // The clock starts at 1000, so passing 2000 places the stop well after the start, while
        // the run is still waiting for a reply that never comes.
        if (port.commanded && stopAt == 0 && clock.ticks > 2000 && !run.Loops().StopRequested()) {
            stopAt = clock.ticks;
            run.RequestStop();
        }
    };
    run.Button1Click();
    EXPECT_EQ(reads, 0);
    EXPECT_LE(clock.ticks - stopAt, 2u);
    // No break answer is queued here, so the outcome is Stopped, not BreakAnswer.
    EXPECT_EQ(run.LastOutcome().End, RunEnd::Stopped);
    EXPECT_EQ(port.sent, "B\r@L,1,,,,10,10,1,\rB\r");
}

} // namespace
