// The terminal in place of the window: listed lines on stdout, the running count as a progress
// bar on stderr when that is a terminal, messages on stderr.
#pragma once

#include "measurement/MeasurementRun.h"
#include "measurement/RunProgress.h"
#include "platform/Dialogs.h"

#include <chrono>
#include <cstdint>
#include <string>

class TerminalView final : public RunView, public OperatorDialogs {
public:
    TerminalView(int32_t correction, const RunPlan& plan);

    // At most ten times a second, when the count changed or a second has passed.
    // The count shows 1 while the first value is awaited; the line counts the values stored.
    void ValueStored(int32_t number, double) override { stored_ = number; }
    void ShowCount(int32_t) override;
    void ListLine(const std::string& line) override;
    void SetStartCaption(const std::string&) override {}
    void ClearResults() override { started_ = std::chrono::steady_clock::now(); }
    void ShowStatistics(const std::string&, const std::string&) override {}
    void EnableSave() override {}
    int32_t Correction() override { return correction_; }

    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::No; // a fresh run has nothing unsaved to ask about
    }
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& message) override;
    bool ExecuteSaveDialog(std::string&) override { return false; }

    void Note(const std::string& text);
    void EraseProgress();

private:
    void Draw();

    int32_t correction_;
    RunPlan plan_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool progress_;
    int32_t shown_ = 0;
    int32_t stored_ = 0;
    std::chrono::steady_clock::time_point drawn_{};
};
