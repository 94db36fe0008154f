/*
 * Keeps the auto-save choice in the config file and lets the operator edit it in a modal dialog.
 * The dialog works on settings the caller passes in and changes them only after OK; it writes
 * nothing to the file, so keeping the result takes a separate call of StoreAutoSaveSettings. Each
 * edit runs one lambda that refreshes both the preview and the OK button.
 */
#include "app/AutoSaveDialog.h"

#include "platform/ConfigFile.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

AutoSaveSettings StoredAutoSaveSettings() {
    const auto file = OpenConfigFile();
    AutoSaveSettings settings;
    settings.Enabled = file->value(QStringLiteral("AutoSave/Enabled"), false).toBool();
    settings.Target.Folder =
        file->value(QStringLiteral("AutoSave/Folder")).toString().toStdString();
    const QString pattern = file->value(QStringLiteral("AutoSave/Pattern")).toString();
    // A missing or blank entry keeps the pattern that AutoSaveTarget starts with.
    if (!pattern.trimmed().isEmpty())
        settings.Target.Pattern = pattern.toStdString();
    // Without a folder nothing can be saved: the setting is off.
    settings.Enabled = settings.Enabled && !settings.Target.Folder.empty();
    return settings;
}

void StoreAutoSaveSettings(const AutoSaveSettings& settings) {
    const auto file = OpenConfigFile();
    // The keys must match those StoredAutoSaveSettings reads. Values are written unchecked:
    // Enabled with an empty folder is stored as true but read back as false.
    file->setValue(QStringLiteral("AutoSave/Enabled"), settings.Enabled);
    file->setValue(QStringLiteral("AutoSave/Folder"),
                   QString::fromStdString(settings.Target.Folder));
    file->setValue(QStringLiteral("AutoSave/Pattern"),
                   QString::fromStdString(settings.Target.Pattern));
}

QString AutoSaveExample(const std::string& pattern) {
    // Only the time is live; note, count and mode are fixed samples. The extension is added after
    // SafeFileName, so it is no part of the pattern.
    const NameFields example{std::chrono::system_clock::now(), "試料A", 100, "C"};
    return QString::fromStdString(SafeFileName(ExpandNamePattern(pattern, example))) +
           QStringLiteral(".csv");
}

bool ExecuteAutoSaveDialog(QWidget* parent, AutoSaveSettings& settings) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("AutoSaveDialog"));
    dialog.setWindowTitle(QStringLiteral("自動保存"));
    auto* enabled = new QCheckBox(QStringLiteral("終了した測定を自動で保存する(&A)"), &dialog);
    enabled->setObjectName(QStringLiteral("AutoSaveEnabled"));
    enabled->setChecked(settings.Enabled);
    auto* folder = new QLineEdit(QString::fromStdString(settings.Target.Folder), &dialog);
    folder->setObjectName(QStringLiteral("AutoSaveFolder"));
    auto* browse = new QPushButton(QStringLiteral("参照(&B)..."), &dialog);
    auto* pattern = new QLineEdit(QString::fromStdString(settings.Target.Pattern), &dialog);
    pattern->setObjectName(QStringLiteral("AutoSavePattern"));
    auto* example = new QLabel(&dialog);
    example->setObjectName(QStringLiteral("AutoSaveExample"));
    auto* fields = new QLabel(QStringLiteral("{date} 日付  {time} 時刻  {note} メモ  "
                                             "{count} データ数  {mode} ms/us\n"
                                             "同じ名前のファイルがあれば _2, _3, ... を付けます"),
                              &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("保存先フォルダ:"), folderRow);
    form->addRow(QStringLiteral("ファイル名:"), pattern);
    form->addRow(QStringLiteral("例:"), example);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(enabled);
    layout->addLayout(form);
    layout->addWidget(fields);
    layout->addWidget(buttons);

    // A ticked box with a folder of only spaces disables OK; an unticked box leaves it enabled
    // even with no folder. The captured locals outlive every call, as exec() returns before they
    // go.
    const auto update = [&] {
        example->setText(AutoSaveExample(pattern->text().toStdString()));
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!enabled->isChecked() || !folder->text().trimmed().isEmpty());
    };
    QObject::connect(enabled, &QCheckBox::toggled, &dialog, update);
    QObject::connect(folder, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(pattern, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString chosen = QFileDialog::getExistingDirectory(
            &dialog, QStringLiteral("保存先フォルダ"), folder->text());
        // A cancelled folder dialog gives an empty string, which must not wipe the typed folder.
        if (!chosen.isEmpty())
            folder->setText(chosen);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The initial texts were set before the signals were connected, so the first preview and OK
    // state need this call.
    update();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Reached only after OK, so cancelling leaves the caller's settings as they were. The folder
    // is trimmed here just as in the test for OK.
    settings.Enabled = enabled->isChecked();
    settings.Target.Folder = folder->text().trimmed().toStdString();
    const QString typed = pattern->text().trimmed();
    settings.Target.Pattern = typed.isEmpty() ? kDefaultNamePattern : typed.toStdString();
    return true;
}
