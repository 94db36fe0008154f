/*
 * Exercises the journal of a measurement run from the first value to the recovery after a crash.
 * The run reports its start, values and end to a JournalSession, which writes them to a file
 * through a writer thread; ReadJournal turns the file into a JournalRun, and RestoreRun turns that
 * into samples, settings and window values. Some tests play a whole run against fakes, others call
 * the session directly in the order start, values, end. Disk faults come from replaceable write
 * and allocate functions, which hold for the whole process until reset, and deaths of the program
 * from forked children.
 */
#include "FakeMeasurementPort.h"
#include "RecordingDialogs.h"
#include "RecordingView.h"
#include "measurement/JournalReader.h"
#include "measurement/MeasurementRun.h"
#include "measurement/ResultFiles.h"
#include "measurement/RunJournal.h"
#include "platform/BackgroundAppender.h"
#include "tests/support/TempDirTest.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class RunJournalTest : public TempDirTest {
protected:
    // The session is built here and not with the other members because its folder lies in the
    // temporary directory, which the base class has to set up first.
    void SetUp() override {
        TempDirTest::SetUp();
        folder = Path("runs");
        // The sources are callables that read the fixture when they are called, so a test can
        // change `window` or `note` between runs without building a new session.
        session = std::make_unique<JournalSession>(
            folder,
            JournalSources{[] {
                               return std::pair<std::string, std::string>{"COM1", "/dev/ttyS0"};
                           },
                           [this] { return window; }, [this] { return note; }});
        session->SetFailureHandler([this](const std::string& text) { failures.push_back(text); });
        // The run gets a plain pointer while the fixture keeps ownership, so a test that resets
        // `session` must not start `run` afterwards.
        run.SetRecorder(session.get());
    }

    // The journals in the folder, read back, newest first.
    std::vector<JournalRun> Journals() const {
        std::vector<JournalRun> runs;
        // A file that cannot be read as a journal is skipped, so the size of the result counts
        // readable journals and not files.
        for (const std::string& file : JournalFiles(folder))
            if (auto journal = ReadJournal(file))
                runs.push_back(*journal);
        return runs;
    }

    // The bytes a save of `state` writes.
    std::string SavedBytes(RunState state, const SamplingSettings& with,
                           const SaveWindowValues& values) {
        std::string name = Path("saved.csv");
        SaveData(name, state, with, values);
        // Both files of the save are joined, so one comparison covers them. The next call writes
        // to the same names, which is why the bytes are returned and not the paths.
        return Read(Path("saved.csv")) + "|" + Read(Path("saved.std"));
    }

    std::string folder;
    std::string note;
    SaveWindowValues window;
    SamplingSettings settings;
    RunState state;
    FakeMeasurementPort port;
    RecordingView view;
    RecordingDialogs dialogs;
    FakePaceClock clock;
    // Declared after the objects it is given, since members are constructed in declaration order.
    // It works on `settings` and `state` themselves: tests change them later and read the results
    // from `state`.
    MeasurementRun run{settings, state, port, view, dialogs, [] { return true; }, clock};
    std::unique_ptr<JournalSession> session;
    // Each text the session gives its failure handler, in order. Tests of "told once" rely on a
    // repeated message adding a second entry.
    std::vector<std::string> failures;
};

TEST_F(RunJournalTest, BothModesRoundTripToTheSameSamplesListingAndSavedBytes) {
    struct Row {
        const char* mode;
        const char* reply;
        std::vector<std::string> texts;
    };
    // In mode C one leading character is dropped and commas separate the values. In mode L two
    // leading characters are dropped, and the three characters before the carriage return are cut
    // from each value: "1.25abc" gives "1.25". FIN ends both replies and is not a value.
    const Row rows[] = {
        {"C",
         "x1.50,2,-3E2,0.1,7,8,9,10,11,12.5,FIN,",
         {"1.50", "2", "-3E2", "0.1", "7", "8", "9", "10", "11", "12.5"}},
        {"L", "xy1.25abc\r-3E2\x01\x02\x03\r0.30xyz\rFIN\r", {"1.25", "-3E2", "0.30"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        settings.ModeLetter = row.mode;
        settings.IntervalUnit = row.mode == std::string("C") ? 10 : 100;
        settings.TimeScale = row.mode == std::string("C") ? 1.0 : 1000.0;
        settings.IntervalText = row.mode == std::string("C") ? "50" : "1000";
        settings.SpeedText = "0.1";
        // These reach the journal only through the window source given in SetUp, and have to come
        // back from it for the saved bytes at the end of the loop to match.
        window = {row.mode == std::string("C") ? 5 : 10, row.mode != std::string("C"), "0.1",
                  "無変換"};
        state.DataSaved = true;
        // Emptied so that the comparison with the journal's command below sees what this run sent
        // and nothing of the row before.
        port.sent.clear();
        port.Reply(row.reply);
        run.Button1Click();
        ASSERT_EQ(state.SampleCount, static_cast<int32_t>(row.texts.size()));

        const JournalRun journal = Journals().front();
        EXPECT_EQ(journal.Values, row.texts); // exact text, nothing rounded
        EXPECT_TRUE(journal.Ended);
        EXPECT_EQ(journal.End, RunEnd::EndMarker);
        EXPECT_EQ(journal.Port, "COM1");
        EXPECT_EQ(journal.Device, "/dev/ttyS0");
        EXPECT_EQ(kBreakCommand + journal.Command, port.sent); // the break before the command
        EXPECT_EQ(journal.MeanText, state.MeanText);
        EXPECT_EQ(journal.StdDevText, state.StdDevText);

        const RestoredRun restored = RestoreRun(journal);
        // The sizes have to agree first, because memcmp reads as many bytes from both buffers.
        // Comparing bytes and not values also catches a difference in the last bit or in the sign
        // of a zero.
        ASSERT_EQ(restored.Run.Samples.size(), state.Samples.size());
        EXPECT_EQ(0, std::memcmp(restored.Run.Samples.data(), state.Samples.data(),
                                 state.Samples.size() * sizeof(double)));
        EXPECT_EQ(restored.Run.MeanText, state.MeanText);
        EXPECT_EQ(restored.ListedLines, view.lines);
        EXPECT_EQ(restored.Settings.ModeLetter, row.mode);
        EXPECT_FALSE(restored.Run.DataSaved);
        EXPECT_FALSE(restored.Run.NoRunYet);
        // The strongest check of the restored settings and window: whatever the save takes from
        // them has to give the same two files as the live run.
        EXPECT_EQ(SavedBytes(restored.Run, restored.Settings, restored.Window),
                  SavedBytes(state, settings, window));
    }
    EXPECT_EQ(Journals().size(), 2u);
    EXPECT_THAT(failures, IsEmpty());
}

TEST_F(RunJournalTest, EveryWayARunEndsIsRecorded) {
    const RunEnd ends[] = {RunEnd::EndMarker,      RunEnd::BreakAnswer, RunEnd::QuietLine,
                           RunEnd::LostConnection, RunEnd::Stopped,     RunEnd::Error};
    for (const RunEnd how : ends) {
        // The session is called directly, without a run or a port, so that each end can be
        // recorded with chosen values. The 3 is the correction read back below.
        session->RunStarted(settings, 3);
        session->ValueReceived("4", "0");
        session->ValueReceived("5", "0");
        const bool error = how == RunEnd::Error;
        // The values 4 and 5 have mean 4.5 and deviation 0.5. A run that ends in an error passes
        // no statistics but a message instead, and the message contains quotes, spaces and
        // Japanese text that must survive the file.
        session->RunEnded(how, 2, error ? "" : "4.5", error ? "" : "0.5",
                          error ? "'4x' は浮動小数点数ではありません" : "");
        const JournalRun journal = Journals().front();
        SCOPED_TRACE(RunEndKeyword(how));
        EXPECT_TRUE(journal.Ended);
        EXPECT_EQ(journal.End, how);
        EXPECT_EQ(journal.Correction, 3);
        EXPECT_EQ(journal.ErrorMessage, error ? "'4x' は浮動小数点数ではありません" : "");
        // A run that ended by an error never became the last run with data.
        EXPECT_EQ(session->LastDataJournal() == journal.Path, !error);
        // The break line is listed again when the run is restored.
        EXPECT_EQ(RestoreRun(journal).ListedLines, how == RunEnd::BreakAnswer
                                                       ? std::vector<std::string>{"B\r"}
                                                       : std::vector<std::string>{});
    }
    // Each start opened a journal of its own, although the same session recorded them all.
    EXPECT_EQ(Journals().size(), std::size(ends));
}

// Every way a real run ends, written by the run and read back: the same values, count, end
// and statistics, and not one line the reader does not know.
TEST_F(RunJournalTest, EveryEndingOfARunReadsBackWithoutADamagedLine) {
    struct Row {
        const char* what;
        std::function<void()> arrange;
        RunEnd end;
        std::vector<std::string> values;
        bool throws = false;
    };
    // Installs a pump callback that calls `stop` once, when exactly `values` values are in the
    // view. The callback is mutable so that `done` keeps its value from one pump to the next;
    // without it, `stop` would be repeated on every pump until the next value arrives.
    const auto stopAfter = [this](size_t values, std::function<void()> stop) {
        clock.onPump = [this, values, stop, done = false]() mutable {
            if (!done && view.stored.size() == values) {
                done = true;
                stop();
            }
        };
    };
    // Only complete values count. In "3B4" the break arrives before the comma that would finish
    // the 3, so 1 and 2 remain. In "12x4" the text is complete but no number, so the run fails
    // after 1, 2 and 3.
    const Row rows[] = {
        {"FIN",
         [this] { port.Reply("x1.5,2,2.25,FIN,"); },
         RunEnd::EndMarker,
         {"1.5", "2", "2.25"}},
        {"the operator's break",
         [this, stopAfter] {
             // A break sent before `commanded` is set gets no answer here. For the later one the
             // waiting batches are dropped first, so that the answer B is the next thing the run
             // reads.
             port.onSend = [this](const std::string& text) {
                 if (text == "B\r" && port.commanded) {
                     port.batches.clear();
                     port.Reply("B");
                 }
             };
             port.Reply("x1,");
             stopAfter(1, [this] { run.Button2Click(); });
         },
         RunEnd::BreakAnswer,
         {"1"}},
        {"an unasked B", [this] { port.Reply("x1,2,3B4,5,"); }, RunEnd::BreakAnswer, {"1", "2"}},
        {"an error after some values",
         [this] { port.Reply("x1,2,3,12x4,6,"); },
         RunEnd::Error,
         {"1", "2", "3"},
         true},
        {"a hang-up",
         [this] {
             port.Reply("x4,5,6,");
             port.HangUpAfterReply();
         },
         RunEnd::LostConnection,
         {"4", "5", "6"}},
        {"a signal",
         [this, stopAfter] {
             // The stop comes when two values are stored, so the 9 is neither in the samples nor
             // in the journal.
             port.Reply("x7,8,9,");
             stopAfter(2, [this] { run.RequestStop(); });
         },
         RunEnd::Stopped,
         {"7", "8"}},
        {"a count other than asked",
         [this] { port.Reply("x1,1,2,FIN,"); },
         RunEnd::EndMarker,
         {"1", "1", "2"}},
        {"no value", [this] { port.Reply(""); }, RunEnd::QuietLine, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the folder as well as its files: each row can then expect exactly one journal,
        // and the session has to cope with a folder that vanished between two runs.
        std::filesystem::remove_all(folder);
        port.batches.clear();
        port.onSend = nullptr;
        port.hangUp = false;
        view.stored.clear();
        clock.onPump = nullptr;
        state = RunState{};
        // No reply brings ten values, so the count read back has to be the number received and not
        // the number asked for.
        settings.CountText = "10";
        // Comes after the resets above because a row may install its own onSend and onPump.
        row.arrange();
        // The exception leaves Button1Click, so the end of the run must have been reported to the
        // journal on the way out; the checks below expect it there like any other end.
        if (row.throws)
            EXPECT_ANY_THROW(run.Button1Click());
        else
            run.Button1Click();
        ASSERT_EQ(run.LastOutcome().End, row.end);
        // A run without values leaves no file, so there is nothing to read back and the remaining
        // checks do not apply.
        if (row.values.empty()) {
            EXPECT_THAT(JournalFiles(folder), IsEmpty());
            continue;
        }
        ASSERT_EQ(state.SampleCount, static_cast<int32_t>(row.values.size()));
        const std::vector<JournalRun> journals = Journals();
        ASSERT_EQ(journals.size(), 1u);
        const JournalRun& journal = journals.front();
        EXPECT_THAT(journal.DamagedLines, IsEmpty());
        EXPECT_EQ(journal.Values, row.values);
        EXPECT_TRUE(journal.Ended);
        EXPECT_EQ(journal.End, row.end);
        EXPECT_EQ(journal.Count, state.SampleCount);
        EXPECT_EQ(journal.MeanText, state.MeanText);
        EXPECT_EQ(journal.StdDevText, state.StdDevText);
        // Restoring goes beyond reading: the samples are computed again from the recorded texts,
        // and have to equal those the live run computed while receiving.
        const RestoredRun restored = RestoreRun(journal);
        EXPECT_THAT(restored.Damaged, IsEmpty());
        EXPECT_EQ(DamagedJournalNotice(journal.Path, restored), "");
        EXPECT_EQ(restored.Run.Samples, state.Samples);
        EXPECT_EQ(restored.Run.SampleCount, state.SampleCount);
        EXPECT_EQ(restored.Run.MeanText, state.MeanText);
        EXPECT_EQ(restored.Run.StdDevText, state.StdDevText);
    }
    EXPECT_THAT(failures, IsEmpty());
}

TEST_F(RunJournalTest, ARunWithoutDataLeavesNoJournal) {
    port.Reply("");
    run.Button1Click();
    EXPECT_THAT(dialogs.messages, ElementsAre("受信エラー！受信データ数が 0 です"));
    EXPECT_THAT(JournalFiles(folder), IsEmpty());
}

TEST_F(RunJournalTest, ValuesWithLineBreaksAndPercentSurviveTheFile) {
    session->RunStarted(settings, 0);
    // The journal holds one record per line and escapes with a percent sign. A raw line break
    // would split a record and a raw percent sign would read as the start of an escape; the last
    // text checks that a character of several bytes stays whole.
    const std::vector<std::string> texts{"1\n2", "5%", "\r\x01", "ｍ"};
    for (const std::string& text : texts)
        session->ValueReceived(text, "0");
    session->RunEnded(RunEnd::QuietLine, 4, "", "", "");
    EXPECT_EQ(Journals().front().Values, texts);
    // The text already looks like an escape: %41 would decode to "A". It comes back unchanged only
    // if escaping also encodes the percent signs that were there before.
    EXPECT_EQ(JournalUnescape(JournalEscape("%41%")), "%41%");
}

TEST_F(RunJournalTest, TheNoteOfARunRoundTripsAndItsLastChangeHolds) {
    // Written at the start, changed while the run is held, and changed by another program.
    struct Row {
        const char* atStart;
        std::vector<std::string> changes;
        const char* read;
    };
    // The last change wins over the note at the start and over earlier changes, and an empty
    // change clears the note. "%0A" typed by the operator has to stay these three characters and
    // not become a line break.
    const Row rows[] = {
        {"", {}, ""},
        {"試料 A-12", {}, "試料 A-12"},
        {"50% 濃度\n2 行目\t", {}, "50% 濃度\n2 行目\t"},
        {"", {"後から"}, "後から"},
        {"最初", {"二度目", "三度目 %0A"}, "三度目 %0A"},
        {"消す", {""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.atStart);
        note = row.atStart;
        session->RunStarted(settings, 0);
        session->ValueReceived("4", "0");
        session->RunEnded(RunEnd::EndMarker, 1, "4", "0", "");
        const std::string path = Journals().front().Path;
        // Checked before the changes below, which may add a note of their own: a run that starts
        // with an empty note has no note line.
        EXPECT_EQ(Read(path).find("\nnote ") != std::string::npos, !note.empty());
        for (const std::string& change : row.changes)
            EXPECT_TRUE(session->SetNote(path, change));
        EXPECT_EQ(Journals().front().Note, row.read);
        // Changing the note must leave the recorded values as they were.
        EXPECT_EQ(Journals().front().Values, std::vector<std::string>{"4"});
    }
    // A journal of an earlier run, which this program no longer holds, takes a change too.
    const std::string older = Journals().back().Path;
    EXPECT_TRUE(session->SetNote(older, "古い測定"));
    EXPECT_EQ(ReadJournal(older)->Note, "古い測定");
    // No journal exists under this name, and SetNote reports that with false.
    EXPECT_FALSE(session->SetNote(Path("runs/gone.run"), "x"));
}

TEST_F(RunJournalTest, AChangeOfConversionDuringTheRunIsRestored) {
    port.Reply("x2047,");
    clock.onPump = [this] {
        // Acts when the port has nothing left to give. The comparison with "0" makes it act once,
        // since the next statement changes the code.
        if (state.SampleCount == 0 && port.queue.empty() && port.batches.empty() &&
            settings.ConvCode == "0") {
            // Has to come before the second reply, so that the second value is already converted
            // with the new code.
            settings.ConvCode = "1"; // the operator picks 濃度 after the first value
            port.Reply("2047,FIN,");
        }
    };
    run.Button1Click();
    ASSERT_EQ(state.SampleCount, 2);
    // Both values arrived as the text 2047, and the samples are read from index 1. Code 0 gives
    // 2047 and code 1 gives 10, so a restore that used one code for the whole run would get one of
    // them wrong.
    EXPECT_EQ(state.Samples[1], 2047.0);
    EXPECT_EQ(state.Samples[2], 10.0);
    const RestoredRun restored = RestoreRun(Journals().front());
    EXPECT_EQ(restored.Run.Samples, state.Samples);
    EXPECT_EQ(restored.Settings.ConvCode, "1");
}

TEST_F(RunJournalTest, ACrashedRunIsReadUpToItsLastWholeLineAndItsStatisticsRecomputed) {
    session->RunStarted(settings, 0);
    for (const char* text : {"1.5", "2", "2.25"})
        session->ValueReceived(text, "0");
    session.reset(); // the writer thread has written everything; no end was recorded
    const std::string path = JournalFiles(folder).front();
    {
        // The text has no line end, which is how the reader can tell an unfinished record from a
        // whole one: 9.87 looks like a valid number but may have lost digits.
        std::ofstream cut(path, std::ios::app | std::ios::binary);
        cut << "v 9.87"; // the write that the crash cut short
    }
    const JournalRun journal = *ReadJournal(path);
    EXPECT_FALSE(journal.Ended);
    EXPECT_THAT(journal.Values, ElementsAre("1.5", "2", "2.25"));
    const RestoredRun restored = RestoreRun(journal);
    EXPECT_EQ(restored.Run.SampleCount, 3);
    // No end was recorded, so these come from the values alone: 5.75 / 3 = 1.91666666666667. The
    // squared deviations add up to 0.291667, and the root of a third of that is 0.3118, so the
    // division is by the count and not by the count less one.
    EXPECT_EQ(restored.Run.MeanText, "1.91666666666667");
    EXPECT_EQ(restored.Run.StdDevText, "0.311804782231162");
    // Nothing holds the file since the session was reset, and it carries neither a saved nor a
    // closed mark, so it is offered.
    EXPECT_EQ(RecoverableRun(folder)->Path, path);
}

TEST_F(RunJournalTest, AProgramKilledRightAfterAValueLosesNoValueItRead) {
    // SIGKILL cannot be caught, so no destructor and no final flush runs in the child. What the
    // parent reads back is what had left the program's own memory by then.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        JournalSession program(folder);
        program.RunStarted(settings, 0);
        for (int i = 1; i <= 10; ++i)
            program.ValueReceived(std::to_string(i), "0");
        // In use while the program runs: not a crash, nothing to offer.
        if (JournalInUse(JournalFiles(folder).front()) && !RecoverableRun(folder))
            kill(getpid(), SIGKILL);
        // Reached when one of the two checks fails; the parent then sees an ordinary exit where it
        // expects SIGKILL. _exit also keeps the child from running on into the rest of the tests.
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const JournalRun journal = *ReadJournal(JournalFiles(folder).front());
    EXPECT_THAT(journal.Values, ElementsAre("1", "2", "3", "4", "5", "6", "7", "8", "9", "10"));
    EXPECT_FALSE(journal.Ended);
    // The dead process had no chance to release its journal, so being in use has to end with the
    // process itself.
    EXPECT_FALSE(journal.InUse);
}

TEST_F(RunJournalTest, AnUnsavedRunOfAProgramThatDidNotEndNormallyIsOffered) {
    struct Row {
        const char* what;
        std::function<void(JournalSession&)> after;
        bool offered;
    };
    const Row rows[] = {
        {"program killed after the run", [](JournalSession&) {}, true},
        {"saved", [](JournalSession& s) { s.Saved("/tmp/a.csv"); }, false},
        {"program ended normally", [](JournalSession& s) { s.Closed(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(folder);
        {
            // Destroying a session is not the same as closing it. Leaving this block without
            // Closed() stands for a program that died, although the destructor still writes out
            // what was recorded.
            JournalSession program(folder);
            program.RunStarted(settings, 0);
            program.ValueReceived("1", "0");
            program.RunEnded(RunEnd::EndMarker, 1, "1", "0", "");
            row.after(program);
        }
        const auto offered = RecoverableRun(folder);
        EXPECT_EQ(offered.has_value(), row.offered);
    }
    // An older unsaved run behind a newer closed one is history, not a crash.
    JournalSession later(folder);
    later.RunStarted(settings, 0);
    later.ValueReceived("2", "0");
    later.RunEnded(RunEnd::EndMarker, 1, "2", "0", "");
    later.Closed();
    EXPECT_FALSE(RecoverableRun(folder));
}

TEST_F(RunJournalTest, EveryCrashedRunIsOfferedNewestFirstWhateverRanInBetween) {
    // Records a complete run of one value and returns its file. It neither saves nor closes, so
    // each caller decides how its program ends.
    const auto runOf = [this](JournalSession& program, const std::string& value) {
        program.RunStarted(settings, 0);
        program.ValueReceived(value, "0");
        program.RunEnded(RunEnd::EndMarker, 1, value, "0", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // distinct start times
        return program.RunFile();
    };
    std::string first, second;
    {
        JournalSession crashed(folder); // a window: its second run replaced its first, then it died
        runOf(crashed, "1");
        first = runOf(crashed, "2");
    }
    {
        JournalSession normal(folder); // a torvex-run that ended normally
        runOf(normal, "3");
        normal.Closed();
    }
    {
        JournalSession crashed(folder);
        second = runOf(crashed, "4");
    }
    {
        JournalSession failed(folder); // a torvex-run whose run ended in an error
        failed.RunStarted(settings, 0);
        failed.ValueReceived("5", "0");
        failed.RunEnded(RunEnd::Error, 1, "", "", "'x' は正しい浮動小数点数ではありません");
        // Closed() alone would take the run off the offers, as it does for run 3. KeepOffered()
        // before it makes the failed run stay on offer after a normal end.
        failed.KeepOffered();
        failed.Closed();
    }
    // Stays alive to the end of the test, so its journal is in use during all the checks below.
    JournalSession running(folder); // holds its run: not a crash
    const std::string live = runOf(running, "6");
    std::vector<std::string> offered;
    for (const JournalRun& run : RecoverableRuns(folder))
        offered.push_back(run.Values.at(0));
    // Of the six runs, 1 was replaced by a later run of the same program, 3 was closed normally
    // and 6 is still held. The others come newest first.
    EXPECT_THAT(offered, ElementsAre("5", "4", "2"));
    EXPECT_EQ(RecoverableRun(folder)->Values, std::vector<std::string>{"5"});
    // The held run is left out of the offers only; the list of files still has it, as the newest.
    EXPECT_EQ(JournalFiles(folder).front(), live);
}

TEST_F(RunJournalTest, ARecoveredRunTakesTheSavedAndClosedMarks) {
    {
        JournalSession crashed(folder);
        crashed.RunStarted(settings, 0);
        crashed.ValueReceived("1", "0");
    }
    const std::string path = RecoverableRun(folder)->Path;
    JournalSession next(folder);
    // Makes the recovered file the one this session holds, so the marks that follow go there and
    // other programs see it as in use.
    next.Adopt(path);
    EXPECT_TRUE(JournalInUse(path));
    next.Saved("/data/run1.csv");
    next.Closed();
    // Read while `next` still exists, so both marks have to be in the file by the time Closed()
    // returns and not only after the destructor.
    const JournalRun journal = *ReadJournal(path);
    EXPECT_THAT(journal.SavedTo, ElementsAre("/data/run1.csv"));
    EXPECT_TRUE(journal.Closed);
}

// Atomic because the writer thread counts while the thread of the run polls the counter.
std::atomic<int> fullDiskWrites{0};

// Takes the place of write() and fails every call as a full disk would. The errno it leaves
// decides the text the operator gets.
ssize_t DiskFull(int, const void*, size_t) {
    ++fullDiskWrites;
    errno = ENOSPC;
    return -1;
}

TEST_F(RunJournalTest, AFullDiskIsToldOnceAndTheRunGoesOn) {
    SetAppendWriteFunction(DiskFull);
    fullDiskWrites = 0;
    std::string reply = "x";
    for (int i = 1; i <= 50; ++i)
        reply += std::to_string(i) + ",";
    port.Reply(reply);
    // Halfway through, the run waits for the writer thread to fail, so that values still
    // arrive after the failure.
    clock.onPump = [this] {
        // The time limit turns a writer that never fails into a failed test instead of one that
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (state.SampleCount >= 25 && fullDiskWrites.load() == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    run.Button1Click();
    // The replacement holds for the whole process, so without this reset the journals of later
    // tests would fail too.
    SetAppendWriteFunction(nullptr);
    EXPECT_EQ(state.SampleCount, 50);
    // The mean of 1 to 50, 1275 / 50. It shows that values received after the failure still count.
    EXPECT_EQ(state.MeanText, "25.5");
    EXPECT_THAT(JournalFiles(folder), IsEmpty()); // no empty file left behind
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("ディスクがいっぱいです"), std::string::npos) << failures[0];
}

std::atomic<int> writesBeforeFailure{-1}; // -1: every write succeeds

// Takes the place of write(). With the counter at n, n writes pass and the next fails with EIO.
// That failing call also lowers the counter from 0 to -1, so later writes pass again.
ssize_t DeviceGoneAfterSomeWrites(int fd, const void* data, size_t size) {
    if (writesBeforeFailure.load() >= 0 && writesBeforeFailure.fetch_sub(1) <= 0) {
        errno = EIO;
        return -1;
    }
    return ::write(fd, data, size);
}

// Whatever happens to the journal's file in the middle of a run, the run goes on with every
// value, the operator is told once, the save works and the saved run is not offered back. The
// run happens in a child process, so that a fault that ends the program shows as its signal.
TEST_F(RunJournalTest, WhateverHappensToItsFileTheRunGoesOnAndIsToldOnce) {
    struct Row {
        const char* what;
        std::function<void(const std::string& path)> damage;
        const char* told;
    };
    // Each row damages the file in its own way and names a part of the message expected for it, so
    // the operator has to be told what happened and not only that something did.
    const Row rows[] = {
        {"cut to 0 bytes", [](const std::string& path) { (void)::truncate(path.c_str(), 0); },
         "切り詰められました"},
        {"cut to 300 bytes",
         [](const std::string& path) {
             // truncate() can lengthen a file too and would fill it with zeros, so a journal still
             // shorter than 300 bytes is left alone.
             if (std::filesystem::file_size(path) > 300)
                 (void)::truncate(path.c_str(), 300);
         },
         "切り詰められました"},
        {"removed", [](const std::string& path) { ::unlink(path.c_str()); },
         "削除されたか置き換えられました"},
        {"replaced",
         [this](const std::string& path) {
             Write(Path("other"), "someone else's file\n");
             // rename replaces the file in one step: the name exists throughout, but leads to a
             // different file afterwards. A check that the name exists would not notice.
             std::filesystem::rename(Path("other"), path);
         },
         "削除されたか置き換えられました"},
        {"its device gone", [](const std::string&) { writesBeforeFailure = 0; },
         "測定はこのまま続きます"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(folder);
        // A failed expectation in the child would not reach the parent's test result. The child
        // therefore writes its findings as text into this pipe, and an empty text means success.
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            // Set after the fork, so it changes the child alone and the parent has nothing to
            // reset.
            SetAppendWriteFunction(DeviceGoneAfterSomeWrites);
            std::string reply = "x";
            for (int i = 1; i <= 80; ++i)
                reply += std::to_string(i) + ",";
            port.Reply(reply + "FIN,");
            settings.CountText = "80";
            std::string path;
            clock.onPump = [&] {
                // Halfway through the 80 values, so that the journal has content before the damage
                // and more is due after it. The test for an empty path makes it happen once.
                if (path.empty() && view.stored.size() == 40) {
                    path = session->RunFile();
                    row.damage(path);
                }
            };
            run.Button1Click();
            std::string saved = Path("saved.csv");
            SaveData(saved, state, settings, window);
            // Tells the session of the save. The journal may be damaged or gone by now, and still
            // the run must not be offered back below.
            session->Saved(saved);
            std::string report;
            if (state.SampleCount != 80 || state.MeanText != "40.5")
                report += "run: " + std::to_string(state.SampleCount) + " " + state.MeanText + "\n";
            // Anything but one message with the expected words is reported in full. With no
            // message at all this loop writes nothing, which is why that case has its own line
            // below.
            if (failures.size() != 1 || failures[0].find(row.told) == std::string::npos)
                for (const std::string& failure : failures)
                    report += "told: " + failure + "\n";
            if (failures.empty())
                report += "not told\n";
            // Writing on at the old offset after the file was cut would leave a gap that reads as
            // zero bytes. In the row that removes the file there may be nothing to look at.
            if (std::filesystem::exists(path) && Read(path).find('\0') != std::string::npos)
                report += "zeros in the file\n";
            if (!RecoverableRuns(folder).empty())
                report += "offered back\n";
            if (Read(Path("saved.csv")).empty())
                report += "nothing saved\n";
            (void)!write(pipeEnds[1], report.data(), report.size());
            _exit(0);
        }
        // The parent has to give up its own copy of the write end, or the read below would never
        // see the end of the data and would wait forever.
        close(pipeEnds[1]);
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<size_t>(got));
        close(pipeEnds[0]);
        int status = 0;
        // Waits only after the pipe is read to its end, so a long report cannot fill the pipe and
        // block a child that the parent is waiting for.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? std::string("killed by ") + sigabbrev_np(WTERMSIG(status))
                                    : "exit " + std::to_string(WEXITSTATUS(status)));
        EXPECT_EQ(report, "");
    }
}

// A disk on which blocks can be allocated up to `diskRoom` bytes of a file (-1: no limit).
std::atomic<off_t> diskRoom{-1};

// Takes the place of fallocate(). The limit applies to where the allocation ends: with 49152, one
// that ends exactly there passes and one byte more fails with ENOSPC. Punching a hole passes at
// any position, since it gives blocks back.
int SmallDisk(int fd, int mode, off_t offset, off_t length) {
    if (diskRoom.load() >= 0 && (mode & FALLOC_FL_PUNCH_HOLE) == 0 &&
        offset + length > diskRoom.load()) {
        errno = ENOSPC;
        return -1;
    }
    return ::fallocate(fd, mode, offset, length);
}

// A run of 6000 values whose journal fills its disk on the way, and the three ways a program
// can leave it: only the unsaved run is offered back, and the offer says that its journal is
// incomplete; restored, its statistics are those of the values the journal kept.
void FillTheDisk(const std::string& folder) {
    struct Row {
        const char* what;
        bool saved;
        bool closed;
    };
    for (const Row row :
         {Row{"saved, ended normally", true, true}, Row{"saved, then killed", true, false},
          Row{"unsaved, killed", false, false}}) {
        SCOPED_TRACE(row.what);
        for (const std::string& file : JournalFiles(folder))
            std::filesystem::remove(file);
        // Declared outside the block because the handler refers to it as long as the session
        // lives, and the checks read it afterwards.
        std::vector<std::string> told;
        {
            JournalSession program(folder);
            program.SetFailureHandler([&told](const std::string& text) { told.push_back(text); });
            program.RunStarted(SamplingSettings{}, 0);
            // The values are 1001 to 7000, so the mean of the whole run is 4000.5, the text passed
            // to RunEnded.
            for (int i = 1; i <= 6000; ++i)
                program.ValueReceived(std::to_string(1000 + i), "0");
            program.RunEnded(RunEnd::EndMarker, 6000, "4000.5", "1732.19", "");
            if (row.saved)
                program.Saved(folder + "/../run1.csv");
            if (row.closed)
                program.Closed();
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_THAT(told[0], ::testing::HasSubstr("ディスクがいっぱいです"));
        ASSERT_EQ(JournalFiles(folder).size(), 1u);
        // Read after the session is gone. A full disk must not leave half a line: each value is
        // either whole in the file or not there.
        const JournalRun journal = *ReadJournal(JournalFiles(folder).front());
        EXPECT_THAT(journal.DamagedLines, IsEmpty());
        // The end record and its count are in the file although many values before it found no
        // room. Without them, nothing would show that values are lacking.
        EXPECT_EQ(journal.Count, 6000);
        // Only bounds are checked, since the number of values that fit depends on how much room
        // the other records take.
        ASSERT_GT(journal.Values.size(), 100u);
        ASSERT_LT(journal.Values.size(), 6000u);
        EXPECT_TRUE(JournalIncomplete(journal));
        EXPECT_EQ(journal.SavedTo.size(), row.saved ? 1u : 0u);
        const std::vector<JournalRun> offered = RecoverableRuns(folder);
        ASSERT_EQ(offered.size(), row.saved ? 0u : 1u);
        if (row.saved)
            continue;
        const std::string kept = std::to_string(journal.Values.size());
        EXPECT_EQ(IncompleteJournalText(offered[0]),
                  "（測定の記録は不完全です: 受信したデータ 6000 個のうち " + kept +
                      " 個だけが記録されています）");
        const RestoredRun restored = RestoreRun(offered[0]);
        EXPECT_EQ(std::to_string(restored.Run.SampleCount), kept);
        // The recorded mean covers all 6000 values and would not match the samples that are left,
        // so the restored run takes the mean computed from those. If the first 3000 were kept, it
        // would be 2500.5.
        EXPECT_EQ(restored.Run.MeanText, restored.Numbers.MeanText);
        EXPECT_NE(restored.Run.MeanText, "4000.5");
    }
}

TEST_F(RunJournalTest, AJournalThatFilledItsDiskIsOfferedBackOnlyUnsavedAndSaysItIsIncomplete) {
    SetAppendAllocateFunction(SmallDisk);
    diskRoom = 48 * 1024;
    FillTheDisk(folder);
    // Runs even when a check in FillTheDisk fails: a failed ASSERT returns from that function
    // only, not from this test. Later tests need both resets.
    SetAppendAllocateFunction(nullptr);
    diskRoom = -1;
}

// The same on a real disk that fills: a memory file system of 64 KiB, which only root can
// mount.
TEST_F(RunJournalTest, AJournalOnARealDiskThatFillsIsOfferedBackOnlyUnsaved) {
    const std::string disk = Path("disk");
    std::filesystem::create_directories(disk);
    // The mount is tried only as root, and either failure skips the test instead of failing it, so
    // an ordinary user can run the suite.
    if (geteuid() != 0 || ::mount("torvex-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small memory file system cannot be mounted here";
    // Created after the mount, because mounting hides whatever the directory held before.
    std::filesystem::create_directories(disk + "/runs");
    FillTheDisk(disk + "/runs");
    // Unmounting fails while a file on the disk is still open, so this also shows that the
    // sessions let go of their journals.
    EXPECT_EQ(::umount(disk.c_str()), 0);
}

TEST_F(RunJournalTest, AFolderThatCannotBeWrittenIsToldOnceAndTheRunGoesOn) {
    std::filesystem::create_directories(folder);
    // Root writes anywhere, so the run happens as an ordinary user in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root gives up its rights here and meets a folder owned by someone else; an ordinary user
        // takes away write permission on their own folder. The exit codes 90 and 91 tell a failed
        // preparation from a failed check, which gives 1.
        if (geteuid() == 0) {
            // The group goes first: once the user is no longer root, the process may not change
            // its group.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(90);
        } else if (chmod(folder.c_str(), 0555) != 0) {
            _exit(91);
        }
        port.Reply("x1,2,3,");
        run.Button1Click();
        const bool told = failures.size() == 1 &&
                          failures[0].find("アクセスが拒否されました") != std::string::npos;
        _exit(state.SampleCount == 3 && told ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Gives back the write permission that the child may have removed, so the temporary directory
    // can be cleaned up.
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(JournalFiles(folder), IsEmpty());
}

TEST_F(RunJournalTest, AFolderThatCannotBeUsedIsSaidOnceAtTheStartAndLeavesNoFile) {
    Write(Path("file"), "");
    JournalSession program(Path("file") + "/runs"); // under a file: no folder can be made
    const std::string problem = program.CheckFolder();
    EXPECT_THAT(problem, ::testing::HasSubstr(Path("file") + "/runs"));
    EXPECT_FALSE(program.Enabled());
    // The folder is still unusable, but it was reported by the first call, and a second message
    // would tell the operator nothing new.
    EXPECT_EQ(program.CheckFolder(), "");
    // With the journal disabled a run still makes these calls, and they have to be harmless.
    program.RunStarted(settings, 0);
    program.ValueReceived("1", "0");
    EXPECT_THAT(JournalFolderProblem(""), ::testing::HasSubstr("HOME"));
    EXPECT_THAT(JournalFolderProblem(folder), IsEmpty());
    // After the check finds no problem the folder exists, so a run can write its journal there.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_THAT(JournalFailureMessage(folder, EROFS), ::testing::HasSubstr("読み取り専用"));
}

TEST(JournalFolder, FollowsXdgDataHomeOrHome) {
    // The variables belong to the whole process and are put back at the end. getenv gives null for
    // an unset variable, from which no string may be built, hence the empty text.
    const std::string savedXdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/op", 1);
    // An absolute path here takes precedence over HOME, which is set as well.
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DefaultJournalFolder(), "/data/torvex/runs");
    setenv("XDG_DATA_HOME", "relative", 1); // invalid, ignored
    EXPECT_EQ(DefaultJournalFolder(), "/home/op/.local/share/torvex/runs");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultJournalFolder(), "/home/op/.local/share/torvex/runs");
    // Without HOME the home folder of the password database, never a shared place.
    unsetenv("HOME");
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(DefaultJournalFolder(), std::string(user->pw_dir) + "/.local/share/torvex/runs");
    setenv("HOME", savedHome.c_str(), 1);
    // When it was unset or empty before, it stays unset, as the test left it.
    if (!savedXdg.empty())
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

} // namespace
