// The File menu's Save and Exit commands and the guard that keeps unsaved data from being lost
// when the main window closes, as logic that the window wires to its menus and close event.
#pragma once

#include "measurement/ResultFiles.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"
#include "platform/Dialogs.h"

#include <functional>
#include <string>

class SaveCommand {
public:
    // `readWindow` gives the window's values at the moment of a save; `closePort` closes the
    // serial port (doing nothing when it is not open).
    SaveCommand(OperatorDialogs& dialogs, RunState& run, const SamplingSettings& settings,
                std::function<SaveWindowValues()> readWindow, std::function<void()> closePort);

    // The save dialog's file name: what the dialog offers next ("MyData.csv" at start).
    const std::string& DialogFileName() const { return dialogFileName_; }
    void SetDialogFileName(std::string name) { dialogFileName_ = std::move(name); }
    // Passed to every SaveData, so that a long save can keep the event loop turning.
    void SetProgress(SaveProgress progress) { progress_ = std::move(progress); }

    // Called after every completed save with the files it wrote: the one place where a
    // completed save is known.
    void SetOnSaved(std::function<void(const SavedFiles&)> onSaved) {
        onSaved_ = std::move(onSaved);
    }

    // File > Save: asks for the name and any confirmation, then writes both result files.
    // Returns true when both were written, false when the operator declined a question
    // (nothing written). Raises EAbort when the dialog is cancelled, EInOutError or
    // EConvertError when the save fails.
    bool Save1Click();
    // Before closing: asks whether to save unsaved data. Cancel raises EAbort; No closes the
    // port; Yes saves, and anything short of a completed save raises EAbort too (a declined
    // question) or lets the save's error out, so that no data is lost by the close.
    void CheckFileSave();
    // The close query: true when the window may close, false when the operator chose to stay
    // or the save did not complete. An error of the save escapes, for the error box; the
    // window then stays open as well.
    bool FormCloseQuery();
    // File > Exit, the part before the window's close request: closes the port.
    void Exit1Click();

private:
    OperatorDialogs& dialogs_;
    RunState& run_;
    const SamplingSettings& settings_;
    std::function<SaveWindowValues()> readWindow_;
    std::function<void()> closePort_;
    SaveProgress progress_;
    std::function<void(const SavedFiles&)> onSaved_;
    std::string dialogFileName_ = "MyData.csv";
};
