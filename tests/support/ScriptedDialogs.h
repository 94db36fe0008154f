// A scripted stand-in for the operator's dialogs: records everything the program asks and
// shows, and answers from queues that the test fills beforehand.
#pragma once

#include "platform/Dialogs.h"
#include "platform/Exceptions.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

class ScriptedDialogs : public OperatorDialogs {
public:
    struct Question {
        std::string caption;
        std::string text;
        DialogButtons buttons;
    };

    // Answers to the next questions, in order; a question with none left fails the test.
    std::deque<DialogResult> answers;
    // Answers to the next save dialogs: a name confirms, nullopt cancels.
    std::deque<std::optional<std::string>> saveAnswers;
    // Runs while each dialog is "shown", as the nested message loop of a real box would.
    std::function<void()> whileShown;

    std::vector<Question> questions;
    std::vector<std::string> messages;
    std::vector<std::string> errors; // as the box shows them, period rule applied
    std::vector<std::string> offeredFileNames;

    DialogResult Ask(const std::string& caption, const std::string& text,
                     DialogButtons buttons) override {
        questions.push_back({caption, text, buttons});
        Shown();
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << caption << " / " << text;
            return buttons == DialogButtons::YesNoCancel ? DialogResult::Cancel : DialogResult::No;
        }
        const DialogResult answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void ShowMessage(const std::string& text) override {
        messages.push_back(text);
        Shown();
    }

    void ShowError(const std::string& message) override {
        errors.push_back(ErrorBoxText(message));
        Shown();
    }

    bool ExecuteSaveDialog(std::string& fileName) override {
        offeredFileNames.push_back(fileName);
        Shown();
        if (saveAnswers.empty()) {
            ADD_FAILURE() << "unexpected save dialog offering " << fileName;
            return false;
        }
        const std::optional<std::string> answer = saveAnswers.front();
        saveAnswers.pop_front();
        if (!answer)
            return false;
        fileName = *answer;
        return true;
    }

private:
    void Shown() {
        if (whileShown)
            whileShown();
    }
};
