// What the program asks and tells the operator, behind one interface so that the logic
// can be exercised with scripted answers and the window supplies the real boxes.
#pragma once

#include <string>

enum class DialogButtons { YesNo, YesNoCancel };
enum class DialogResult { Yes, No, Cancel };

class OperatorDialogs {
public:
    virtual ~OperatorDialogs() = default;

    // A question box: caption, text, Yes the default button, no icon.
    virtual DialogResult Ask(const std::string& caption, const std::string& text,
                             DialogButtons buttons) = 0;
    // The plain message dialog: the application's title as caption, no icon, one OK.
    virtual void ShowMessage(const std::string& text) = 0;
    // The standard error box for an error message (the period rule is applied inside).
    virtual void ShowError(const std::string& message) = 0;
    // The save dialog, offering `fileName`; on confirmation stores the chosen name in it and
    // returns true, on cancel returns false and leaves it as it was.
    virtual bool ExecuteSaveDialog(std::string& fileName) = 0;
};
