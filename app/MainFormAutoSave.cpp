// The main window's automatic save: every run that ends with data is saved without a dialog
// under a name made from the operator's pattern, when the operator has turned it on.
#include "app/AutoSaveDialog.h"
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "platform/Exceptions.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QMessageBox>
#include <QRadioButton>

void TForm1::AutoSave1Click() {
    AutoSaveSettings settings = autoSave_;
    if (!ExecuteAutoSaveDialog(this, settings))
        return;
    autoSave_ = settings;
    StoreAutoSaveSettings(settings);
}

void TForm1::SetAutoSave(const AutoSaveSettings& settings) {
    autoSave_ = settings;
}

void TForm1::AutoSaveLastRun() {
    if (!autoSave_.Enabled || Run.DataSaved || Run.SampleCount <= 0)
        return;
    const NameFields fields{lastRunStarted_.isValid()
                                ? std::chrono::system_clock::time_point(std::chrono::milliseconds(
                                      lastRunStarted_.toMSecsSinceEpoch()))
                                : std::chrono::system_clock::now(),
                            runNote_, Run.SampleCount, Settings.ModeLetter};
    const SaveWindowValues window = WindowValues();
    std::string problem;
    SavedFiles saved;
    AsSave([&] {
        try {
            saved = AutoSaveRun(autoSave_.Target, fields, Run, Settings, window);
        } catch (const Exception& error) {
            problem = error.Message();
        }
    });
    if (problem.empty()) {
        journal_->Saved(saved.DataFile);
        ShowSavedFile(saved.DataFile);
        lastAutoSaved_ = saved.DataFile;
        Graph()->SetDataFile(lastRunStarted_, QString::fromStdString(saved.DataFile));
        return;
    }
    // Told without stopping anything: the run stays unsaved, and so offered back and asked for.
    const std::string journal = journal_->LastDataJournal();
    std::string message = "自動保存できませんでした: " + autoSave_.Target.Folder + ": " + problem;
    message += journal.empty() ? "\nファイル > 保存 で保存してください。"
                               : "\n測定したデータは測定の記録 " + journal +
                                     " に残っています。ファイル > 保存 で保存してください。";
    lastAutoSaveProblem_ = message;
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QString::fromStdString(message), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("AutoSaveFailureBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
