// Dialogs for runs that ask nothing of the operator: every question is answered No, and what
// is shown is recorded in the order it is shown.
#pragma once

#include "platform/Dialogs.h"

#include <string>
#include <vector>

class RecordingDialogs : public OperatorDialogs {
public:
    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::No;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool ExecuteSaveDialog(std::string&) override { return false; }

    std::vector<std::string> messages;
    std::vector<std::string> errors;
};
