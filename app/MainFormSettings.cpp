// The main window's settings controls read as values: what the saved files tell of them, and
// the settings kept on file as the operator changes them, not only at a clean exit, so that a
// crash, kill -9 or a signal never loses them.
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "app/Utf8Text.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

namespace {

// Long enough that typing into a box writes once, short enough that a kill seldom falls inside.
constexpr int kSettingsWriteDelayMs = 500;

} // namespace

SaveWindowValues TForm1::WindowValues() const {
    return SaveWindowValues{SpinEdit2->Value(), RadioButton1->isChecked(),
                            Utf8(ComboBox1->currentText()), Utf8(ComboBox3->currentText())};
}

void TForm1::KeepSettingsWritten() {
    if (settingsWrite_ != nullptr)
        return;
    writtenSettings_ = Remembered();
    settingsWrite_ = new QTimer(this);
    settingsWrite_->setSingleShot(true);
    settingsWrite_->setInterval(kSettingsWriteDelayMs);
    connect(settingsWrite_, &QTimer::timeout, this, [this] { WriteSettingsIfChanged(); });
    for (TSpinEdit* box : {SpinEdit1, SpinEdit2, SpinEdit3})
        connect(box, &TSpinEdit::Change, this, [this] { SettingsChanged(); });
    for (QComboBox* box : {ComboBox1, ComboBox2, ComboBox3})
        connect(box, &QComboBox::currentTextChanged, this, [this] { SettingsChanged(); });
    connect(RadioButton1, &QRadioButton::toggled, this, [this] { SettingsChanged(); });
}

void TForm1::SettingsChanged() {
    if (settingsWrite_ != nullptr)
        settingsWrite_->start();
}

void TForm1::WriteSettingsIfChanged() {
    const RememberedSettings now = Remembered();
    if (now == writtenSettings_)
        return;
    if (const std::string notice = SaveRememberedSettings(now); !notice.empty()) {
        SettingsNotWritten(notice);
        return; // still to be written: the next change tries again
    }
    writtenSettings_ = now;
}

void TForm1::SettingsNotWritten(const std::string& notice) {
    if (settingsNoticeGiven_)
        return;
    settingsNoticeGiven_ = true;
    // As for the journal: told without stopping a run, a box that waits for no answer.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), QString::fromStdString(notice),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("SettingsFailureBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void TForm1::SettingsOnFile() {
    if (settingsWrite_ == nullptr)
        return;
    settingsWrite_->stop();
    writtenSettings_ = Remembered();
}
