// The main window's part of the journal of runs: the journal of every run, the offer to
// restore a run that a crash left unsaved, the history window and saving a journaled run.
#include "app/MainForm.h"
#include "app/PaneLines.h"
#include "app/PlotWindow.h"
#include "app/RunHistory.h"
#include "app/Utf8Text.h"
#include "comm/CommX.h"
#include "measurement/JournalReader.h"
#include "measurement/NumText.h"
#include "platform/Exceptions.h"
#include "platform/Serial.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <span>

namespace {

PlotAxis AxisOf(const SamplingSettings& settings) {
    return PlotAxisFor(settings.ModeLetter, settings.IntervalText, settings.SpeedText, "",
                       settings.ConvCode);
}

// What the graph tells of a journaled run on its exports.
PlotRunInfo JournalPlotInfo(const JournalRun& journal) {
    // The start time parsed here is also what SetDataFile and SetNote are given to tell the graph
    // which run is meant, so it must come from the same text each time. A run saved more than once
    // shows its latest file; one never saved gives a null name.
    return {QDateTime::fromString(Text(journal.Started), Qt::ISODateWithMs),
            PlotSettingsText(journal.Settings),
            journal.SavedTo.empty() ? QString() : Text(journal.SavedTo.back()), Text(journal.Note)};
}

// Reads the journal from disk anew, so callers need only its path. An unreadable file throws; a
// damaged one is reported to the operator and what could be restored is still returned.
RestoredRun ReadAndRestore(const std::string& path, OperatorDialogs& dialogs) {
    const std::optional<JournalRun> journal = ReadJournal(path);
    if (!journal)
        throw Exception("測定の記録を読み込めません: " + path);
    RestoredRun restored = RestoreRun(*journal);
    if (const std::string notice = DamagedJournalNotice(path, restored); !notice.empty())
        dialogs.ShowMessage(notice);
    return restored;
}

} // namespace

// Needs run_ and saveCommand_ to exist already, as both are wired to the new journal here. The
// sources are callbacks, so each gives the port, settings and note as they stand when called, not
// as they were at setup.
void TForm1::SetUpJournal() {
    JournalSources sources;
    sources.port = [this] {
        const std::string name = "COM" + std::to_string(CommX1->PortNo());
        return std::pair<std::string, std::string>{name, ComDevicePath(name)};
    };
    sources.window = [this] { return WindowValues(); };
    sources.note = [this] { return Edit1->text().trimmed().toStdString(); };
    journal_ = std::make_unique<JournalSession>(DefaultJournalFolder(), std::move(sources));
    // Told without stopping the run: a box that waits for no answer.
    journal_->SetFailureHandler([this](const std::string& message) {
        auto* box = new QMessageBox(QMessageBox::Warning, ApplicationTitle(), Text(message),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("JournalFailureBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    });
    // The run borrows a raw pointer while journal_ keeps ownership: replacing journal_ means
    // setting the recorder again.
    run_->SetRecorder(journal_.get());
    saveCommand_->SetOnSaved([this](const SavedFiles& saved) {
        journal_->Saved(saved.DataFile);
        ShowSavedFile(saved.DataFile);
        SettingsChanged(); // the save dialog's folder and name
    });
}

void TForm1::OfferRecovery() {
    // Said once, at the start: the journal is then off for the session.
    if (const std::string problem = journal_->CheckFolder(); !problem.empty())
        dialogs_.ShowMessage(problem);
    // Returning here also skips the pruning at the end, so nothing is deleted when no offer could
    // be made.
    if (!journal_->Enabled() || !Run.NoRunYet || RunInProgress())
        return;
    // Every run that a crash left unsaved, newest first; the window holds one at a time, and a
    // run that a later Yes replaces is offered again at the next start.
    const std::vector<JournalRun> runs = RecoverableRuns(journal_->Folder());
    // Each Yes overwrites the run restored before it. With three runs and a Yes to the first and
    // third, the window ends up holding the third, the oldest.
    for (size_t i = 0; i < runs.size(); ++i) {
        const JournalRun& journal = runs[i];
        std::string question =
            "前回は測定したデータを保存しないまま終了しました\r\n（測定開始 " +
            StartTimeText(journal.Started).toStdString() + "、データ数 " +
            IntToStr(static_cast<int32_t>(journal.Values.size())) + "）" +
            (JournalIncomplete(journal) ? "\r\n" + IncompleteJournalText(journal) : "") +
            "\r\n\r\nこのデータを復元しますか？\r\n「いいえ」を選択してもデータは測定履歴に残りま"
            "す";
        if (runs.size() > 1)
            question += "\r\n\r\n（保存されていない測定 " +
                        IntToStr(static_cast<int32_t>(runs.size())) + " 件のうち " +
                        IntToStr(static_cast<int32_t>(i + 1)) + " 件目。新しい順に確認します）";
        if (dialogs_.Ask("復元確認", question, DialogButtons::YesNo) == DialogResult::Yes) {
            const RestoredRun restored = RestoreRun(journal);
            RestoreLastRun(restored);
            // Follows RestoreLastRun, which puts the run in the graph without its info. The start
            // time is then read back from the graph, so that later calls naming lastRunStarted_
            // match it exactly.
            Graph()->SetRunInfo(JournalPlotInfo(journal));
            lastRunStarted_ = Graph()->RunInfo().Started;
            journal_->Adopt(journal.Path);
            if (const std::string notice = DamagedJournalNotice(journal.Path, restored);
                !notice.empty())
                dialogs_.ShowMessage(notice);
        } else {
            // Any answer but Yes lands here: the journal file stays and only gains this line.
            AppendJournalLine(journal.Path, "closed");
        }
    }
    std::string notice;
    const JournalLimits limits = StoredJournalLimits(&notice);
    if (!notice.empty())
        dialogs_.ShowMessage(notice);
    // Pruning comes after the questions, so that no unsaved run is removed before it has been
    // offered.
    PruneJournals(journal_->Folder(), limits);
}

void TForm1::RestoreLastRun(const RestoredRun& restored) {
    const SamplingSettings& s = restored.Settings;
    // The controls as the run was started, through their handlers, as the operator set them.
    (s.ModeLetter == "C" ? RadioButton2 : RadioButton1)->setChecked(true);
    SpinEdit2->SetValue(restored.Window.IntervalBoxValue);
    // The box counts in tens: a CountText of "500" sets it to 50.
    SpinEdit1->SetValue(StrToInt(s.CountText) / 10);
    ComboBox1->setEditText(Text(s.SpeedText));
    RunGuarded([this] { settingsHandlers_.ComboBox1Change(); });
    ComboBox3->setEditText(Text(restored.Window.ConversionText));
    RunGuarded([this] { settingsHandlers_.ComboBox3Change(); });
    // Must stay after ComboBox3Change, which works from the box's text and could otherwise replace
    // this value.
    Settings.ConvCode = s.ConvCode; // the conversion the run ended with
    SpinEdit3->SetValue(restored.Correction);

    Run = restored.Run;
    Memo1->clear();
    for (std::string line : restored.ListedLines) {
        // Strips only trailing carriage returns, from a copy of the line; those inside it stay.
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        ListInPane(*Memo1, Text(line));
    }
    Label22->setText(QString::number(Run.SampleCount));
    Label16->setText(Text(Run.MeanText));
    Label17->setText(Text(Run.StdDevText));
    EnableSave();
    // Element 0 of Samples is not a measured value, so the graph starts at element 1: {0, 1.5,
    // 1.6} is drawn as 1.5, 1.6. Samples must hold at least that first element, since subspan(1)
    // of an empty span is undefined.
    Graph()->ShowRun(std::span<const double>(Run.Samples).subspan(1), AxisOf(s),
                     restored.Numbers.Mean, restored.Numbers.StdDev);
}

void TForm1::SaveJournalRun(const JournalRun& journal) {
    if (RefuseSaveDuringRun())
        return;
    if (journal.Path == journal_->LastDataJournal()) {
        Save1Click(); // the last run itself, with its unsaved flag
        return;
    }
    // Done before AsSave, so that an unreadable journal throws before a save is counted as in
    // progress.
    RestoredRun restored = ReadAndRestore(journal.Path, dialogs_);
    AsSave([&] {
        // This separate command works on the restored copies, leaving the window's own Run and
        // Settings untouched. Its references to locals hold because AsSave runs the work before
        // returning.
        SaveCommand save(
            dialogs_, restored.Run, restored.Settings, [&] { return restored.Window; }, [] {});
        save.SetDialogFileName(saveCommand_->DialogFileName());
        save.SetProgress([this](int32_t, int32_t) { PumpDuringSave(); });
        save.SetOnSaved([&](const SavedFiles& saved) {
            // Unlike the save of the last run, this marks the journal by path and leaves the
            // caption alone, which names the file of the run on screen.
            journal_->MarkSaved(journal.Path, saved.DataFile);
            Graph()->SetDataFile(JournalPlotInfo(journal).Started, Text(saved.DataFile));
            // The name goes back to the window's command only after a successful save; a cancelled
            // dialog leaves the old one.
            saveCommand_->SetDialogFileName(save.DialogFileName());
            SettingsChanged();
        });
        save.Save1Click();
    });
}

void TForm1::History1Click() {
    if (RunHistory1 == nullptr) {
        TRunHistory::Actions actions;
        actions.showInGraph = [this](const JournalRun& journal) {
            // Checked at each click, since the history window can stay open while a run starts and
            // feeds the same graph.
            if (RunInProgress()) {
                dialogs_.ShowMessage("測定中はグラフに履歴を表示できません");
                return;
            }
            const RestoredRun restored = ReadAndRestore(journal.Path, dialogs_);
            Graph()->ShowRun(std::span<const double>(restored.Run.Samples).subspan(1),
                             AxisOf(restored.Settings), restored.Numbers.Mean,
                             restored.Numbers.StdDev, JournalPlotInfo(journal));
            Graph1Click();
        };
        actions.save = [this](const JournalRun& journal) { SaveJournalRun(journal); };
        actions.ask = [this](const std::string& caption, const std::string& text) {
            return dialogs_.Ask(caption, text, DialogButtons::YesNo) == DialogResult::Yes;
        };
        actions.setNote = [this](const JournalRun& journal, const std::string& note) {
            // When the journal does not take the note, the graph keeps its old one too, so the two
            // stay in step.
            if (!journal_->SetNote(journal.Path, note))
                return false;
            // The graph knows the window's own last run by the time the window started it.
            Graph()->SetNote(journal.Path == journal_->LastDataJournal()
                                 ? lastRunStarted_
                                 : JournalPlotInfo(journal).Started,
                             Text(note));
            return true;
        };
        RunHistory1 = new TRunHistory(journal_->Folder(), std::move(actions), this);
        // Lets the program quit when the main window closes, even with the history still open.
        RunHistory1->setAttribute(Qt::WA_QuitOnClose, false);
    } else {
        // The window is made once and RunHistory1 is never reset here, so closing it must not
        // delete it. A later call rereads the list instead.
        RunHistory1->Refresh();
    }
    RunHistory1->show();
    RunHistory1->raise();
    RunHistory1->activateWindow();
}
