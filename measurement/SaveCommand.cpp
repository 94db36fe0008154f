/*
 * Takes a save from the file dialog through the confirmation questions to SaveData, and guards
 * unsaved data when the window closes. FormCloseQuery calls CheckFileSave, which may call
 * Save1Click. A cancelled dialog throws EAbort while a declined question returns false;
 * CheckFileSave turns that false into EAbort, so FormCloseQuery has a single signal to catch.
 */
#include "measurement/SaveCommand.h"

#include "measurement/FileNames.h"
#include "platform/Exceptions.h"
#include "platform/TextFile.h"

SaveCommand::SaveCommand(OperatorDialogs& dialogs, RunState& run, const SamplingSettings& settings,
                         std::function<SaveWindowValues()> readWindow,
                         std::function<void()> closePort)
    : dialogs_(dialogs), run_(run), settings_(settings), readWindow_(std::move(readWindow)),
      closePort_(std::move(closePort)) {}

bool SaveCommand::Save1Click() {
    if (!dialogs_.ExecuteSaveDialog(dialogFileName_))
        throw EAbort();
    const std::string extension = ExtractFileExt(dialogFileName_);
    if (extension.empty()) {
        // Added before the existence check, so that the overwrite question concerns the name
        // passed to SaveData: "MyData" is looked up as "MyData.csv". The completed name also stays
        // in the member after a refusal.
        dialogFileName_ += ".csv";
    } else if (extension != ".csv") {
        if (dialogs_.Ask("拡張子の確認",
                         "ファイルの拡張子が CSV 以外ですが保存してよろしいですか？",
                         DialogButtons::YesNo) != DialogResult::Yes)
            return false;
    }
    if (FileExists(dialogFileName_) &&
        dialogs_.Ask("上書き確認", dialogFileName_ + "はすでに存在します\r\n上書きしますか？",
                     DialogButtons::YesNo) != DialogResult::Yes)
        return false;
    // The window is read only once the questions are answered. An exception from SaveData leaves
    // the method here, so onSaved_ is not called for a failed save.
    const SavedFiles saved = SaveData(dialogFileName_, run_, settings_, readWindow_(), progress_);
    if (onSaved_)
        onSaved_(saved);
    return true;
}

void SaveCommand::CheckFileSave() {
    if (run_.DataSaved || run_.NoRunYet)
        return;
    const DialogResult answer =
        dialogs_.Ask("終了確認",
                     "測定されたデータが保存されていません\r\n"
                     "保存しますか？\r\n"
                     "\r\n"
                     "「いいえ」を選択すると測定されたデータを保存せずに\r\n"
                     "終了します！",
                     DialogButtons::YesNoCancel);
    if (answer == DialogResult::Cancel)
        throw EAbort();
    if (answer == DialogResult::Yes) {
        if (!Save1Click())
            throw EAbort(); // a question declined inside the save: the data is still unsaved
    } else {
        closePort_();
    }
}

bool SaveCommand::FormCloseQuery() {
    try {
        CheckFileSave();
        return true;
    } catch (const EAbort&) {
        return false; // the operator chose to stay: keep the data on screen
    }
}

void SaveCommand::Exit1Click() {
    closePort_();
}
