// The operator dialogs as Qt message boxes and a Qt file dialog.
#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

// Object names of the boxes while they are shown, for tests that drive them.
inline constexpr const char* kQuestionBoxName = "QuestionBox";
inline constexpr const char* kMessageDialogName = "MessageDialog";
inline constexpr const char* kErrorBoxName = "ErrorBox";
inline constexpr const char* kSaveDialogName = "SaveDialog1";

// The filter of the save dialog: one entry shown as "*.csv" that lists .csv and .std files.
inline constexpr const char* kSaveDialogFilter = "*.csv (*.csv *.std)";

class QtOperatorDialogs : public OperatorDialogs {
public:
    // `owner` is the main window: it owns the questions and the save dialog.
    explicit QtOperatorDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    // Yes/No boxes take no Esc and no close box, as the platform's own did: an answer that
    // discards data must be given on purpose. Yes/No/Cancel boxes take Esc as Cancel.
    DialogResult Ask(const std::string& caption, const std::string& text,
                     DialogButtons buttons) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& message) override;
    // Returns the chosen name as a full native path.
    bool ExecuteSaveDialog(std::string& fileName) override;

    // The session is ending (a signal): no box is shown or waited for from now on. A question
    // abandons what asked it (EAbort), a message goes to stderr, the save dialog is cancelled;
    // a box already shown ends with the event loops.
    void EndSession() { sessionEnding_ = true; }

private:
    QPointer<QWidget> owner_;
    bool sessionEnding_ = false;
};
