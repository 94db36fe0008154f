// The help command: the program's help document, shipped inside the program, opened on its
// contents page in a help window of its own that stays open beside the main window.
#pragma once

#include <QUrl>

class QWidget;

// The contents page of the help document.
QUrl HelpContentsUrl();

// Opens the help window on the contents page, creating it on first use; every call shows the
// contents again. The window stays above `owner` and goes with it.
void ShowHelpContents(QWidget* owner);

// Closes the help window if the help command was used; the program calls it once at exit.
void CloseHelp();

// The help window while it exists, else nullptr.
QWidget* HelpWindow();
