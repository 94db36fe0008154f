/*
 * Runs the save, close and exit commands with scripted operator answers and checks the resulting
 * files, the questions asked and the DataSaved flag. A test loads FakeDialogs with a file name and
 * a queue of answers, calls the command, then reads back what the dialogs recorded and what
 * Entries() lists. The run data and settings belong to the fixture and are shared with the
 * command, so a test can change them directly and see the command's effect on them.
 */
#include "ResultFilesFixture.h"
#include "measurement/SaveCommand.h"
#include "platform/Exceptions.h"

#include <deque>
#include <optional>

namespace {

// Scripted answers; records every question.
class FakeDialogs : public OperatorDialogs {
public:
    struct Question {
        std::string caption;
        std::string text;
        DialogButtons buttons;
    };

    DialogResult Ask(const std::string& caption, const std::string& text,
                     DialogButtons buttons) override {
        // The question is recorded before the queue is checked, so an unexpected one is in the
        // list too. It then throws instead of getting a default answer, which means that a test
        // has to queue an answer for each question it provokes.
        questions.push_back({caption, text, buttons});
        if (answers.empty())
            throw std::logic_error("unexpected question: " + caption);
        const DialogResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string&) override {}
    // fileName carries the proposed name in and the chosen name out. The proposal is recorded
    // before it is overwritten; without a chosenName the dialog counts as cancelled and fileName
    // is left alone.
    bool ExecuteSaveDialog(std::string& fileName) override {
        offered.push_back(fileName);
        if (!chosenName)
            return false;
        fileName = *chosenName;
        return true;
    }

    std::optional<std::string> chosenName;
    std::deque<DialogResult> answers;
    std::vector<Question> questions;
    std::vector<std::string> offered;
};

class SaveCommandTest : public ResultFilesFixture {
protected:
    // The base fixture has to be set up first, since MillisecondMode works on what it prepares.
    void SetUp() override {
        ResultFilesFixture::SetUp();
        MillisecondMode("0");
    }

    // The callbacks capture the fixture, so window is read when the command asks for it and port
    // closes are counted, not performed. The command must not outlive the test.
    SaveCommand MakeCommand() {
        return SaveCommand(
            dialogs, run, settings, [this] { return window; }, [this] { ++portCloses; });
    }

    FakeDialogs dialogs;
    int portCloses = 0;
};

const char* const kExtensionQuestion = "ファイルの拡張子が CSV 以外ですが保存してよろしいですか？";
const char* const kCloseQuestion =
    "測定されたデータが保存されていません\r\n保存しますか？\r\n\r\n"
    "「いいえ」を選択すると測定されたデータを保存せずに\r\n終了します！";

TEST_F(SaveCommandTest, NameWithoutExtensionGetsCsv) {
    SaveCommand command = MakeCommand();
    EXPECT_EQ(command.DialogFileName(), "MyData.csv");
    dialogs.chosenName = Path("run1");
    command.Save1Click();
    EXPECT_EQ(Entries(), (std::set<std::string>{"run1.csv", "run1.std"}));
    EXPECT_EQ(command.DialogFileName(), Path("run1.csv"));
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_TRUE(run.DataSaved);
    dialogs.chosenName.reset();
    // The cancelled dialog aborts, but its proposal has been recorded by then: it is the name of
    // the last save, extension included.
    EXPECT_THROW(command.Save1Click(), EAbort);
    EXPECT_EQ(dialogs.offered, (std::vector<std::string>{"MyData.csv", Path("run1.csv")}));
}

TEST_F(SaveCommandTest, CancelledDialogAbortsAndWritesNothing) {
    SaveCommand command = MakeCommand();
    EXPECT_THROW(command.Save1Click(), EAbort);
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(run.DataSaved);
}

TEST_F(SaveCommandTest, OtherExtensionAsksFirst) {
    SaveCommand command = MakeCommand();
    // The extension test is case-sensitive: .CSV counts as another extension and brings up the
    // question.
    dialogs.chosenName = Path("DATA.CSV");
    dialogs.answers = {DialogResult::No};
    command.Save1Click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].caption, "拡張子の確認");
    EXPECT_EQ(dialogs.questions[0].text, kExtensionQuestion);
    EXPECT_EQ(dialogs.questions[0].buttons, DialogButtons::YesNo);
    EXPECT_TRUE(Entries().empty());
    // The declined name is still remembered as the next proposal, although nothing was written.
    EXPECT_EQ(command.DialogFileName(), Path("DATA.CSV"));
    EXPECT_FALSE(run.DataSaved);

    dialogs.chosenName = Path("run1.txt");
    dialogs.answers = {DialogResult::Yes};
    command.Save1Click();
    EXPECT_EQ(Entries(), (std::set<std::string>{"run1.txt", "run1.std"}));
    EXPECT_EQ(Read(Path("run1.txt")).substr(4),
              " , Value\r\n5000,1.5\r\n10000,2\r\n15000,2.25\r\n");
    // The file keeps the accepted .txt name, but the next proposal returns to .csv.
    EXPECT_EQ(command.DialogFileName(), Path("run1.csv"));
    EXPECT_TRUE(run.DataSaved);
}

TEST_F(SaveCommandTest, StdNameAnsweredYesFailsWithAccessDenied) {
    SaveCommand command = MakeCommand();
    // The statistics file takes the data file's name with the extension .std, so here both names
    // would be the same file. The save fails with error code 5 and leaves no file behind.
    dialogs.chosenName = Path("run1.std");
    dialogs.answers = {DialogResult::Yes};
    try {
        command.Save1Click();
        FAIL() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), 5);
    }
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(run.DataSaved);
}

TEST_F(SaveCommandTest, OverwriteQuestionGuardsTheDataFileOnly) {
    SaveCommand command = MakeCommand();
    Write(Path("run1.csv"), "old");
    dialogs.chosenName = Path("run1.csv");
    dialogs.answers = {DialogResult::No};
    command.Save1Click();
    // A .csv name raises no extension question, so the overwrite question is the only one.
    // Declining it also keeps the statistics file from being written.
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].caption, "上書き確認");
    EXPECT_EQ(dialogs.questions[0].text,
              Path("run1.csv") + "はすでに存在します\r\n上書きしますか？");
    EXPECT_EQ(Read(Path("run1.csv")), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"run1.csv"});
    EXPECT_FALSE(run.DataSaved);

    // An existing statistics file beside a new data file is replaced without a question.
    Write(Path("run2.std"), "old");
    dialogs.questions.clear();
    dialogs.chosenName = Path("run2.csv");
    command.Save1Click();
    EXPECT_TRUE(dialogs.questions.empty());
    // The readings are 1.5, 2 and 2.25: the mean is 5.75 / 3. The deviation divides by the count,
    // not by the count less one: the square root of 0.291667 / 3 is 0.3118.
    EXPECT_EQ(Read(Path("run2.std")), std::string(kMeanLabel) + "1.91666666666667\r\n" +
                                          kStdDevLabel + "0.311804782231162\r\n");
    EXPECT_TRUE(run.DataSaved);
}

// Only a save that completed lets the window close: Cancel, a cancelled dialog and a question
// declined inside the save keep it open without a word; a failed save lets its error out for
// the error box. close.std, written by the save before it, asks to be overwritten.
TEST_F(SaveCommandTest, CloseQueryAnswers) {
    enum class Outcome { Closes, Stays, Error };
    struct Case {
        const char* what;
        bool dataSaved;
        bool noRunYet;
        std::deque<DialogResult> answers;
        std::optional<std::string> chosenName;
        Outcome outcome;
        // Only the No answer closes the port inside the query; the other rows that let the window
        // close expect 0.
        int portCloses;
        bool asked;
        bool dataSavedAfter;
    };
    const std::string existing = Path("existing.csv");
    Write(existing, "old");
    const auto yes = DialogResult::Yes;
    const auto no = DialogResult::No;
    // The rows share one directory and depend on their order: "yes, saved" creates close.csv and
    // close.std, and the last row needs that close.std to exist. Its three Yes answers cover the
    // close, extension and overwrite questions.
    const Case cases[] = {
        {"saved", true, false, {}, {}, Outcome::Closes, 0, false, true},
        {"no run yet", false, true, {}, {}, Outcome::Closes, 0, false, false},
        {"cancel", false, false, {DialogResult::Cancel}, {}, Outcome::Stays, 0, true, false},
        {"no", false, false, {no}, {}, Outcome::Closes, 1, true, false},
        {"yes, dialog cancelled", false, false, {yes}, {}, Outcome::Stays, 0, true, false},
        {"yes, saved", false, false, {yes}, Path("close.csv"), Outcome::Closes, 0, true, true},
        {"yes, overwrite declined",
         false,
         false,
         {yes, no},
         existing,
         Outcome::Stays,
         0,
         true,
         false},
        {"yes, extension declined",
         false,
         false,
         {yes, no},
         Path("close.txt"),
         Outcome::Stays,
         0,
         true,
         false},
        {"yes, save failed",
         false,
         false,
         {yes, yes, yes},
         Path("close.std"),
         Outcome::Error,
         0,
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run.DataSaved = c.dataSaved;
        run.NoRunYet = c.noRunYet;
        dialogs.answers = c.answers;
        dialogs.chosenName = c.chosenName;
        dialogs.questions.clear();
        portCloses = 0;
        // A new command for each row keeps the file name remembered from one row out of the next.
        SaveCommand command = MakeCommand();
        // Starts as Error, so that an exception from FormCloseQuery leaves this value standing for
        // the comparison below.
        Outcome outcome = Outcome::Error;
        try {
            outcome = command.FormCloseQuery() ? Outcome::Closes : Outcome::Stays;
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), 5);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(portCloses, c.portCloses);
        EXPECT_EQ(run.DataSaved, c.dataSavedAfter);
        // An empty queue shows that each scripted question was asked; as FakeDialogs throws on a
        // surplus one, the number of questions is exact.
        EXPECT_TRUE(dialogs.answers.empty());
        ASSERT_EQ(!dialogs.questions.empty(), c.asked);
        if (c.asked) {
            EXPECT_EQ(dialogs.questions[0].caption, "終了確認");
            EXPECT_EQ(dialogs.questions[0].text, kCloseQuestion);
            EXPECT_EQ(dialogs.questions[0].buttons, DialogButtons::YesNoCancel);
        }
    }
    // The declined overwrite left the old content, and the declined extension left no close.txt.
    EXPECT_EQ(Read(existing), "old");
    EXPECT_EQ(Entries(), (std::set<std::string>{"existing.csv", "close.csv", "close.std"}));
}

// The files of every completed save, and only of those, reach the saved-files handler.
TEST_F(SaveCommandTest, CompletedSavesReportTheirFiles) {
    SaveCommand command = MakeCommand();
    std::vector<std::string> saved;
    command.SetOnSaved([&](const SavedFiles& files) {
        saved.push_back(files.DataFile);
        saved.push_back(files.StatisticsFile);
    });
    Write(Path("old.csv"), "old");
    dialogs.chosenName = Path("old.csv");
    dialogs.answers = {DialogResult::No};
    EXPECT_FALSE(command.Save1Click());
    dialogs.chosenName = Path("run1.txt");
    dialogs.answers = {DialogResult::Yes};
    EXPECT_TRUE(command.Save1Click());
    // The declined save added nothing, and the completed one reports the data file under the name
    // actually written, not the .csv proposal.
    EXPECT_EQ(saved, (std::vector<std::string>{Path("run1.txt"), Path("run1.std")}));
}

TEST_F(SaveCommandTest, ExitClosesThePort) {
    SaveCommand command = MakeCommand();
    // No answers are queued, so a question asked here would throw; exit closes the port without
    // asking.
    command.Exit1Click();
    EXPECT_EQ(portCloses, 1);
}

} // namespace
