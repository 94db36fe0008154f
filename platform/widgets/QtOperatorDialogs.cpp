#include "platform/widgets/QtOperatorDialogs.h"

#include "platform/Exceptions.h"
#include "platform/ShownText.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/JapaneseFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <utility>

namespace {

// A line on the standard error stream, written through C's stdio: the program has no need of
// C++'s streams, whose set-up at the start (every facet of the classic locale) touches some
// half a megabyte of the C++ library.
void ToStandardError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Texts carry CR LF line breaks for the result files; a label wants plain line feeds. Bytes
// from the instrument are written out as on the terminal.
QString DisplayText(const std::string& text) {
    return QString::fromStdString(ShownText(text, true))
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Swallows Esc and the close box so that only Yes or No can end the box.
class AnswerRequired : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

void SetUpPlainBox(QMessageBox& box, const QString& caption, const QString& text) {
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText); // a file name with "<" must not turn into markup
    box.setText(text);
}

// The buttons read as the questions' texts expect, also where Qt's translation is missing.
void SetButtonTexts(QMessageBox& box) {
    static const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
        {QMessageBox::Yes, "はい(&Y)"},
        {QMessageBox::No, "いいえ(&N)"},
        {QMessageBox::Cancel, "キャンセル"},
        {QMessageBox::Ok, "OK"},
    };
    for (const auto& [which, text] : texts)
        if (QAbstractButton* button = box.button(which))
            button->setText(QString::fromUtf8(text));
}

} // namespace

DialogResult QtOperatorDialogs::Ask(const std::string& caption, const std::string& text,
                                    DialogButtons buttons) {
    if (sessionEnding_)
        throw EAbort();
    QMessageBox box(owner_);
    box.setObjectName(kQuestionBoxName);
    SetUpPlainBox(box, QString::fromStdString(caption), DisplayText(text));
    box.setIcon(QMessageBox::NoIcon);
    QMessageBox::StandardButtons standard = QMessageBox::Yes | QMessageBox::No;
    if (buttons == DialogButtons::YesNoCancel)
        standard |= QMessageBox::Cancel;
    box.setStandardButtons(standard);
    box.setDefaultButton(QMessageBox::Yes);
    SetButtonTexts(box);
    AnswerRequired answerRequired;
    if (buttons == DialogButtons::YesNo)
        box.installEventFilter(&answerRequired);
    else
        box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    const QAbstractButton* pressed = box.clickedButton();
    if (pressed == box.button(QMessageBox::Yes))
        return DialogResult::Yes;
    if (pressed == box.button(QMessageBox::No))
        return DialogResult::No;
    // A box that ended without an answer (the program is closing) changes nothing.
    if (sessionEnding_)
        throw EAbort();
    return buttons == DialogButtons::YesNoCancel ? DialogResult::Cancel : DialogResult::No;
}

void QtOperatorDialogs::ShowMessage(const std::string& text) {
    if (sessionEnding_) {
        ToStandardError(ShownText(text, true));
        return;
    }
    QMessageBox box; // no owner: the platform centres it on the screen
    box.setObjectName(kMessageDialogName);
    SetUpPlainBox(box, ApplicationTitle(), DisplayText(text));
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    SetButtonTexts(box);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

void QtOperatorDialogs::ShowError(const std::string& message) {
    if (sessionEnding_) {
        ToStandardError(ShownText(ErrorBoxText(message), true));
        return;
    }
    QMessageBox box;
    box.setObjectName(kErrorBoxName);
    SetUpPlainBox(box, ApplicationTitle(), DisplayText(ErrorBoxText(message)));
    box.setIcon(QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    SetButtonTexts(box);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

bool QtOperatorDialogs::ExecuteSaveDialog(std::string& fileName) {
    if (sessionEnding_)
        return false;
    QFileDialog dialog(owner_);
    dialog.setObjectName(kSaveDialogName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog: a native one would add its own overwrite question and show the patterns.
    dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails |
                      QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QString::fromLatin1(kSaveDialogFilter));
    dialog.setDefaultSuffix(QString());
    dialog.setSizeGripEnabled(true);
    MakeJapanese(dialog);
    dialog.selectFile(QString::fromStdString(fileName));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    fileName = QDir::toNativeSeparators(chosen.first()).toStdString();
    return true;
}
