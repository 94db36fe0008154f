// The keys that every non-modal window of the program answers alike, and the return of the
// focus to the window where a command was given once the command's dialogs have closed.
#pragma once

#include <QPointer>
#include <QWidget>

// Esc and Ctrl+W (and the platform's own close key) close `window`; F1 opens the help, owned
// by `helpOwner`, the main window. The help command (ShowHelpContents) is passed in, since the
// help window takes these keys too.
void AddWindowKeys(QWidget* window, QWidget* helpOwner, void (*showHelp)(QWidget* owner));

// Remembers the active window and its focused control, and gives the focus back to them when
// it goes out of scope: a dialog owned by the main window would otherwise leave the operator
// there.
class FocusReturn {
public:
    FocusReturn();
    ~FocusReturn();
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};
