// The about box: the program's name and version in a small modal dialog, created afresh for
// every use and freed afterwards.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The modal result of a cancelled dialog, which the about box gives however it is closed.
inline constexpr int mrCancel = 2;

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner = nullptr);

    QPushButton* OKButton = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* ProgramName = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Copyright = nullptr;

    // Sets the caption and the three text lines.
    void FormCreate();

    // Every way of closing (OK, Enter, Esc, the close box) ends with mrCancel.
    void done(int result) override;
};

// Shows a new about box without an owner modally and frees it, also when an error escapes.
void ExecuteAboutBox();
