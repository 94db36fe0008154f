// The note of a run and the automatic save from the window's side, on the simulated instrument:
// the note goes with the run into its journal, the graph and the history; an automatic save
// writes every run under its own name and counts as a save; a failed one says where the data is.
#include "MainFormFixture.h"
#include "app/AutoSaveDialog.h"
#include "app/PlotWindow.h"
#include "app/RunHistory.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/JournalReader.h"
#include "measurement/RunJournal.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class MainFormAutoSave : public MainFormTest {
protected:
    MainFormAutoSave() {
        std::filesystem::remove_all(DefaultJournalFolder());
        char templ[] = "/tmp/torvex-autosave-XXXXXX";
        saves = mkdtemp(templ);
        InstrumentOptions options;
        options.fast = true;
        options.values = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        instrument = std::make_unique<SimulatedInstrument>(options);
        instrument->Start();
        setenv("TORVEX_COM1", instrument->SlavePath().c_str(), 1);
        TypeInto(form->SpinEdit2, QStringLiteral("1"));
        TypeInto(form->SpinEdit1, QStringLiteral("1"));
        TypeInto(form->SpinEdit3, QStringLiteral("-99"));
    }
    ~MainFormAutoSave() override {
        instrument->Stop();
        unsetenv("TORVEX_COM1");
        std::filesystem::remove_all(saves);
    }
    JournalRun Newest() const { return *ReadJournal(JournalFiles(DefaultJournalFolder()).front()); }

    std::string saves;
    std::unique_ptr<SimulatedInstrument> instrument;
};

TEST_F(MainFormAutoSave, TheNoteGoesWithTheRunAndCanBeChangedInTheHistory) {
    EXPECT_EQ(form->Edit1->text(), QString()); // empty at the start
    form->Edit1->setText(QStringLiteral(" 試料 1 "));
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    EXPECT_EQ(Newest().Note, "試料 1");
    EXPECT_EQ(form->Edit1->text(), QStringLiteral(" 試料 1 ")); // kept for the next run
    EXPECT_EQ(form->PlotWindow1->windowTitle().toStdString(), "グラフ - 試料 1");
    EXPECT_THAT(PlotCaption(form->PlotWindow1->RunInfo()).toStdString(), HasSubstr("メモ 試料 1"));

    form->History1Click();
    QTreeWidget* list = form->RunHistory1->List();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(kNoteColumn).toStdString(), "試料 1");
    list->setCurrentItem(list->topLevelItem(0));
    // The run is the window's own, its journal held by this program: changed all the same.
    ASSERT_TRUE(form->RunHistory1->ChangeNote(QStringLiteral("試料 1 (再測定)")));
    EXPECT_EQ(list->topLevelItem(0)->text(kNoteColumn).toStdString(), "試料 1 (再測定)");
    form->RunHistory1->Refresh();
    EXPECT_EQ(form->RunHistory1->List()->topLevelItem(0)->text(kNoteColumn).toStdString(),
              "試料 1 (再測定)");
    EXPECT_EQ(form->PlotWindow1->windowTitle().toStdString(), "グラフ - 試料 1 (再測定)");
    EXPECT_EQ(Newest().Values.size(), 10u);
}

TEST_F(MainFormAutoSave, EveryRunIsSavedUnderItsOwnNameAndCountsAsSaved) {
    form->SetAutoSave({true, {saves + "/day", "{note}_{count}"}});
    form->Edit1->setText(QStringLiteral("S:1"));
    form->Button1->click();
    form->Button1->click(); // no question: the first run was saved
    EXPECT_THAT(dialogs.questions, IsEmpty());
    EXPECT_EQ(form->LastAutoSaved(), saves + "/day/S_1_10_2.csv");
    for (const char* name : {"S_1_10.csv", "S_1_10.std", "S_1_10_2.csv", "S_1_10_2.std"})
        EXPECT_TRUE(std::filesystem::exists(saves + "/day/" + name)) << name;
    EXPECT_TRUE(form->Run.DataSaved);
    EXPECT_EQ(Newest().SavedTo, std::vector<std::string>{saves + "/day/S_1_10_2.csv"});
    EXPECT_EQ(form->PlotWindow1->RunInfo().DataFile.toStdString(), saves + "/day/S_1_10_2.csv");
    // The caption says where the run went, as after File > Save.
    EXPECT_EQ(form->windowTitle().toStdString(),
              "TORVEX　Sampling Program - S_1_10_2.csv (" + saves + "/day)");
    EXPECT_TRUE(form->FormCloseQuery()); // nothing to ask at the close either
    EXPECT_THAT(dialogs.questions, IsEmpty());
}

TEST_F(MainFormAutoSave, AFailedSaveNamesTheJournalAndTheRunStaysUnsaved) {
    std::ofstream(saves + "/file") << "x";
    form->SetAutoSave({true, {saves + "/file", kDefaultNamePattern}});
    form->Button1->click();
    ASSERT_EQ(form->Run.SampleCount, 10);
    EXPECT_FALSE(form->Run.DataSaved);
    const std::string journal = Newest().Path;
    EXPECT_THAT(form->LastAutoSaveProblem(), HasSubstr(saves + "/file"));
    EXPECT_THAT(form->LastAutoSaveProblem(), HasSubstr(journal));
    EXPECT_TRUE(Newest().SavedTo.empty()); // offered back if the program should die now
    dialogs.answers = {DialogResult::Cancel};
    EXPECT_FALSE(form->FormCloseQuery());
    EXPECT_EQ(dialogs.questions.size(), 1u);
}

TEST(AutoSaveSettingsFile, AreKeptAndAFolderlessSettingIsOff) {
    const AutoSaveSettings chosen{true, {"/data/今日", "{count}"}};
    StoreAutoSaveSettings(chosen);
    EXPECT_EQ(StoredAutoSaveSettings(), chosen);
    StoreAutoSaveSettings({true, {"", ""}});
    EXPECT_EQ(StoredAutoSaveSettings(), (AutoSaveSettings{false, {"", kDefaultNamePattern}}));
    EXPECT_THAT(AutoSaveExample("{note}-{mode}").toStdString(), "試料A-ms.csv");
}

} // namespace
