// The main window's settings controls read as values: what the saved files tell of them, and
// the settings kept on file as the operator changes them, not only at a clean exit, so that a
// crash, kill -9 or a signal never loses them.
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "app/Utf8Text.h"
#include "platform/Exceptions.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/SpinEdit.h"

#include <QComboBox>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>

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

RememberedSettings TForm1::Remembered() const {
    RememberedSettings settings;
    settings.port = Utf8(ComboBox2->currentText());
    settings.microsecond = RadioButton1->isChecked();
    settings.interval = SpinEdit2->Value();
    settings.count = SpinEdit1->Value();
    settings.speed = Utf8(ComboBox1->currentText());
    settings.conversion = Utf8(ComboBox3->currentText());
    settings.correction = SpinEdit3->Value();
    const std::filesystem::path file = SaveDialogFileName();
    if (file.is_absolute()) {
        settings.saveFolder = file.parent_path().string();
        settings.saveName = file.filename().string();
    } else {
        settings.saveName = file.string();
    }
    if (PlotWindow1 == nullptr)
        settings.graphGeometry = graphGeometry_;
    else if (PlotWindow1->HasPlacement())
        settings.graphGeometry = PlotWindow1->saveGeometry();
    const bool graphShown = PlotWindow1 != nullptr && PlotWindow1->isVisible();
    settings.graphOpen = isVisible() ? graphShown : graphShownAtClose_;
    return settings;
}

void TForm1::Restore(const RememberedSettings& settings) {
    // As the operator would set them: the mode first, since entering a mode resets the interval.
    const auto setCombo = [](QComboBox* box, const std::string& text, auto handler) {
        if (box->currentText() == Text(text))
            return;
        box->setEditText(Text(text));
        RunGuarded(handler);
    };
    setCombo(ComboBox2, settings.port, [this] { ComboBox2Change(); });
    if (settings.microsecond != RadioButton1->isChecked())
        (settings.microsecond ? RadioButton1 : RadioButton2)->setChecked(true);
    SpinEdit2->SetValue(settings.interval);
    SpinEdit1->SetValue(settings.count);
    // A remembered speed that the window cannot work with is the start-up one, without a box.
    if (ComboBox1->currentText() != Text(settings.speed)) {
        ComboBox1->setEditText(Text(settings.speed));
        try {
            settingsHandlers_.ComboBox1Change();
        } catch (const Exception&) {
            ComboBox1->setEditText(Text(RememberedSettings{}.speed));
            RunGuarded([this] { settingsHandlers_.ComboBox1Change(); });
        }
    }
    setCombo(ComboBox3, settings.conversion, [this] { settingsHandlers_.ComboBox3Change(); });
    SpinEdit3->SetValue(settings.correction);
    SetSaveDialogFileName(
        settings.saveFolder.empty()
            ? settings.saveName
            : (std::filesystem::path(settings.saveFolder) / settings.saveName).string());
    if (PlotWindow1 != nullptr)
        PlotWindow1->RestorePlacement(settings.graphGeometry);
    else
        graphGeometry_ = settings.graphGeometry;
    if (settings.graphOpen)
        QTimer::singleShot(0, this, Guarded([this] { Graph1Click(); }));
    ShowPortDevice();
}
