// The journal of runs from the window's side: a torvex-run killed in the middle of a run is
// offered back at the next start and saves to the bytes the run would have saved; the history
// window lists earlier runs, shows one in the graph and saves one again.
#include "MainFormFixture.h"
#include "app/PlotWindow.h"
#include "app/RunHistory.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/Extended.h"
#include "measurement/JournalReader.h"
#include "measurement/NumText.h"
#include "measurement/RunJournal.h"
#include "platform/BackgroundAppender.h"
#include "tests/cli/TorvexRunProgram.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using torvex_run_test::Slurp;

namespace {

class MainFormJournal : public MainFormTest {
protected:
    MainFormJournal() {
        std::filesystem::remove_all(DefaultJournalFolder());
        char templ[] = "/tmp/torvex-saves-XXXXXX";
        saves = mkdtemp(templ);
    }
    ~MainFormJournal() override { std::filesystem::remove_all(saves); }

    // A finished run written by another program, as its journal leaves it.
    static std::string JournalRunOf(const std::vector<std::string>& texts, bool saved) {
        JournalSession program(DefaultJournalFolder());
        SamplingSettings settings;
        program.RunStarted(settings, 0);
        for (const std::string& text : texts)
            program.ValueReceived(text, "0");
        RunState state;
        state.Samples = {0.0};
        for (const std::string& text : texts)
            state.Samples.push_back(StrToFloat(text));
        state.SampleCount = static_cast<int32_t>(texts.size());
        UMean(state);
        program.RunEnded(RunEnd::EndMarker, state.SampleCount, state.MeanText, state.StdDevText,
                         "");
        if (saved)
            program.Saved("/data/earlier.csv");
        program.Closed();
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // distinct start times
        return program.LastDataJournal();
    }

    std::string saves;
};

TEST_F(MainFormJournal, ARunKilledHalfwayIsOfferedBackAndSavesTheBytesOfTheRun) {
    InstrumentOptions options;
    options.values = {"1.5", "2", "2.25", "1000.125", "-3", "0.1", "7", "12.375"};
    options.lineRate = 9600;   // a paced line, as a real one is
    options.extraValues = 392; // 400 readings, 10 ms apart
    SimulatedInstrument instrument(options);
    instrument.Start();
    torvex_run_test::Program run({"--port", instrument.SlavePath(), "--interval", "1", "--count",
                                  "40", "--speed", "0", "--conversion", "none"});
    // Killed once a good part of the values is in the journal.
    std::vector<std::string> files;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        files = JournalFiles(DefaultJournalFolder());
        if (!files.empty()) {
            const std::optional<JournalRun> sofar = ReadJournal(files.front());
            if (sofar && sofar->Values.size() >= 60)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.Kill();
    run.Wait();
    instrument.Stop();
    ASSERT_EQ(files.size(), 1u) << run.err;
    ASSERT_TRUE(ReadJournal(files.front())) << Slurp(files.front());
    const JournalRun journal = *ReadJournal(files.front());
    ASSERT_FALSE(journal.Ended);
    const size_t count = journal.Values.size();
    ASSERT_GE(count, 60u);
    ASSERT_LT(count, 400u) << "the run was not killed halfway";
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(journal.Values[i], options.values[i % options.values.size()]) << i;

    dialogs.answers = {DialogResult::Yes};
    form->OfferRecovery();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].caption, "復元確認");
    EXPECT_THAT(dialogs.questions[0].text, HasSubstr("データ数 " + std::to_string(count)));
    EXPECT_EQ(form->Run.SampleCount, static_cast<int32_t>(count));
    EXPECT_FALSE(form->Run.DataSaved);
    EXPECT_FALSE(form->Run.NoRunYet);
    EXPECT_TRUE(form->Save1->isEnabled());
    EXPECT_EQ(Caption(form->Label22), std::to_string(count));
    EXPECT_EQ(form->Memo1->document()->blockCount(), static_cast<int>(count / 10));
    EXPECT_EQ(form->Graph()->ValueCount(), static_cast<qsizetype>(count));

    // What the run would have saved: its values through the run's own conversion.
    RunState expected;
    expected.Samples = {0.0};
    for (size_t i = 0; i < count; ++i)
        expected.Samples.push_back(StoreDouble(StrToFloat(journal.Values[i])));
    expected.SampleCount = static_cast<int32_t>(count);
    UMean(expected);
    EXPECT_EQ(Caption(form->Label16), expected.MeanText);
    SamplingSettings settings;
    settings.IntervalText = "10";
    std::string expectedName = saves + "/expected.csv";
    SaveData(expectedName, expected, settings, {1, false, "0", "無変換"});

    dialogs.saveAnswers = {saves + "/restored.csv"};
    form->Save1Click();
    EXPECT_TRUE(form->Run.DataSaved);
    EXPECT_EQ(Slurp(saves + "/restored.csv"), Slurp(saves + "/expected.csv"));
    EXPECT_EQ(Slurp(saves + "/restored.std"), Slurp(saves + "/expected.std"));

    // The window ends normally: nothing is offered at the next start.
    form->close();
    EXPECT_THAT(ReadJournal(files.front())->SavedTo, ElementsAre(saves + "/restored.csv"));
    EXPECT_TRUE(ReadJournal(files.front())->Closed);
    EXPECT_FALSE(RecoverableRun(DefaultJournalFolder()));
}

TEST_F(MainFormJournal, DecliningTheRestoreKeepsTheRunInTheHistoryAndAsksNoMore) {
    {
        JournalSession crashed(DefaultJournalFolder());
        crashed.RunStarted(form->Settings, 0);
        crashed.ValueReceived("5", "0");
    }
    dialogs.answers = {DialogResult::No};
    form->OfferRecovery();
    EXPECT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(form->Run.NoRunYet);
    EXPECT_FALSE(form->Save1->isEnabled());
    form->OfferRecovery();
    EXPECT_EQ(dialogs.questions.size(), 1u);
    form->History1Click();
    ASSERT_NE(form->RunHistory1, nullptr);
    ASSERT_EQ(form->RunHistory1->List()->topLevelItemCount(), 1);
    EXPECT_EQ(form->RunHistory1->List()->topLevelItem(0)->text(kEndColumn).toStdString(),
              "途中で停止 (異常終了)");
}

// A disk with room for 48 KiB of a file's blocks.
int SmallDisk(int fd, int mode, off_t offset, off_t length) {
    if ((mode & FALLOC_FL_PUNCH_HOLE) == 0 && offset + length > 48 * 1024) {
        errno = ENOSPC;
        return -1;
    }
    return ::fallocate(fd, mode, offset, length);
}

// A run whose journal filled its disk: saved, it is not offered back; unsaved, the offer says
// how many of the run's values its journal kept, and the values kept are restored.
TEST_F(MainFormJournal, AJournalThatFilledItsDiskIsOfferedOnlyUnsavedAndSaysSo) {
    SetAppendAllocateFunction(SmallDisk);
    for (const bool saved : {true, false}) {
        JournalSession program(DefaultJournalFolder());
        program.RunStarted(form->Settings, 0);
        for (int i = 1; i <= 6000; ++i)
            program.ValueReceived(std::to_string(1000 + i), "0");
        program.RunEnded(RunEnd::EndMarker, 6000, "4000.5", "1732.19", "");
        if (saved)
            program.Saved(saves + "/run1.csv");
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // distinct start times
    }
    SetAppendAllocateFunction(nullptr);
    const std::vector<std::string> files = JournalFiles(DefaultJournalFolder());
    ASSERT_EQ(files.size(), 2u);
    const size_t kept = ReadJournal(files.front())->Values.size();
    ASSERT_LT(kept, 6000u);
    dialogs.answers = {DialogResult::Yes};
    form->OfferRecovery();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_THAT(dialogs.questions[0].text,
                HasSubstr("データ数 " + std::to_string(kept) +
                          "）\r\n（測定の記録は不完全です: 受信したデータ 6000 個のうち " +
                          std::to_string(kept) + " 個だけが記録されています）"));
    EXPECT_EQ(form->Run.SampleCount, static_cast<int32_t>(kept));
}

TEST_F(MainFormJournal, EveryCrashedRunIsOfferedNewestFirstAndADamagedLineIsNamed) {
    const auto crashed = [this](const std::vector<std::string>& texts) {
        JournalSession program(DefaultJournalFolder());
        program.RunStarted(form->Settings, 0);
        for (const std::string& text : texts)
            program.ValueReceived(text, "0");
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // distinct start times
        return program.RunFile();
    };
    const std::string older = crashed({"1", "abc", "3"});
    JournalRunOf({"7"}, false); // a torvex-run that ended normally in between
    const std::string newer = crashed({"4", "5"});
    dialogs.answers = {DialogResult::No, DialogResult::Yes};
    form->OfferRecovery();
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_THAT(dialogs.questions[0].text, HasSubstr("データ数 2"));
    EXPECT_THAT(dialogs.questions[0].text, HasSubstr("2 件のうち 1 件目"));
    EXPECT_THAT(dialogs.questions[1].text, HasSubstr("データ数 3"));
    // The good values of the older run are restored, and the damaged line is named.
    EXPECT_EQ(form->Run.SampleCount, 2);
    EXPECT_EQ(Caption(form->Label16), "2");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_THAT(dialogs.messages[0], HasSubstr(older));
    EXPECT_THAT(dialogs.messages[0], HasSubstr("行目: v abc"));
    EXPECT_TRUE(ReadJournal(newer)->Closed); // declined: in the history, not offered again
    EXPECT_TRUE(RecoverableRuns(DefaultJournalFolder()).empty()); // the window holds the older
}

TEST_F(MainFormJournal, TheHistoryListsEarlierRunsNewestFirstAndSavesOneAgain) {
    const std::string older = JournalRunOf({"1.5", "2", "2.25"}, true);
    JournalRunOf({"4", "5"}, false);
    form->History1Click();
    TRunHistory* history = form->RunHistory1;
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->windowTitle().toStdString(), "測定履歴");
    QTreeWidget* list = history->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const auto row = [list](int index) {
        std::vector<std::string> texts;
        for (int column = 2; column < list->columnCount(); ++column)
            texts.push_back(list->topLevelItem(index)->text(column).toStdString());
        return texts;
    };
    EXPECT_THAT(row(0),
                ElementsAre("2", "4.5", "0.5", "4", "5", "1", "", "終了 (FIN)", "(未保存)"));
    EXPECT_THAT(row(1), ElementsAre("3", "1.91666666666667", "0.311804782231162", "1.5", "2.25",
                                    "0.75", "", "終了 (FIN)", "/data/earlier.csv"));
    EXPECT_THAT(list->topLevelItem(1)->text(1).toStdString(), HasSubstr("点数 100"));

    list->setCurrentItem(list->topLevelItem(1));
    history->GraphButton()->click();
    EXPECT_EQ(form->Graph()->ValueCount(), 3);
    EXPECT_TRUE(form->Graph()->isVisible());
    // The graph's export is proposed beside the run's data file, with its settings on it.
    EXPECT_EQ(form->Graph()->RunInfo().DataFile.toStdString(), "/data/earlier.csv");
    EXPECT_EQ(ProposedPlotPath(form->Graph()->RunInfo(), {}, PlotFormat::Svg).toStdString(),
              "/data/earlier.svg");
    EXPECT_THAT(PlotCaption(form->Graph()->RunInfo()).toStdString(), HasSubstr("点数 100"));

    // The save dialog belongs to the main window, which takes the focus when it closes; the
    // operator is given back to the history window all the same.
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
    history->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([history] { return QApplication::activeWindow() == history; }));
    dialogs.whileShown = [this] {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }));
    };
    dialogs.saveAnswers = {saves + "/again"};
    history->SaveButton()->click();
    dialogs.whileShown = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([history] { return QApplication::activeWindow() == history; }));
    EXPECT_EQ(form->Graph()->RunInfo().DataFile.toStdString(), saves + "/again.csv");
    EXPECT_EQ(Slurp(saves + "/again.std"),
              "\x95\xbd \x8b\xcf \x92l 1.91666666666667\r\n\x95W\x8f\x80\x95\xce\x8d\xb7 "
              "0.311804782231162\r\n");
    EXPECT_EQ(Slurp(saves + "/again.csv"),
              "\x83\xca\x82\x93 , Value\r\n5000,1.5\r\n10000,2\r\n15000,2.25\r\n");
    EXPECT_THAT(ReadJournal(older)->SavedTo,
                ElementsAre("/data/earlier.csv", saves + "/again.csv"));
    EXPECT_EQ(list->topLevelItem(1)->text(kSavedColumn).toStdString(), saves + "/again.csv");
    // The last run of the window is not touched by saving an earlier one.
    EXPECT_TRUE(form->Run.NoRunYet);
    EXPECT_EQ(form->SaveDialogFileName(), saves + "/again.csv");
}

} // namespace
