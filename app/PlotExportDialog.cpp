/*
 * Asks for the format, pixel size and target file of a graph export, and writes nothing itself:
 * the caller reads the choices back after the dialog is accepted. The format list is the reference
 * for the extension, so changing it, browsing for a file and reading the path all pass the name
 * through WithPlotSuffix with the current format. Saving goes through a check for a blank name and
 * for an existing file before the dialog closes.
 */
#include "app/PlotExportDialog.h"

#include "platform/widgets/JapaneseFileDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

namespace {

// The formats in the order of the list, with the names that the list and the file dialog show.
struct FormatEntry {
    PlotFormat format;
    const char* name;
};
// List positions double as combo box indexes: the constructor fills the box in this order, and
// Format() indexes back into the array.
constexpr FormatEntry kFormats[] = {
    {PlotFormat::Png, "PNG 画像 (*.png)"},
    {PlotFormat::Svg, "SVG 画像 (*.svg)"},
    {PlotFormat::Pdf, "PDF 文書 (*.pdf)"},
};

int IndexOf(PlotFormat format) {
    for (int i = 0; i < static_cast<int>(std::size(kFormats)); ++i)
        if (kFormats[i].format == format)
            return i;
    // A format that is not in the table falls back to the first entry, PNG.
    return 0;
}

} // namespace

TPlotExportDialog::TPlotExportDialog(const QString& path, QSize size, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("PlotExportDialog"));
    setWindowTitle(QStringLiteral("グラフを画像として保存"));

    format_ = new QComboBox(this);
    for (const FormatEntry& entry : kFormats)
        format_->addItem(QString::fromUtf8(entry.name));
    format_->setCurrentIndex(IndexOf(PlotFormatOf(path)));

    width_ = new QSpinBox(this);
    height_ = new QSpinBox(this);
    // The ranges come before the values because a spin box clamps setValue to its current range,
    // which ends at 99 by default.
    width_->setRange(320, 10000);
    height_->setRange(200, 10000);
    width_->setValue(size.width());
    height_->setValue(size.height());
    width_->setSuffix(QStringLiteral(" px"));
    height_->setSuffix(QStringLiteral(" px"));
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(width_);
    sizeRow->addWidget(new QLabel(QStringLiteral("×"), this));
    sizeRow->addWidget(height_);
    sizeRow->addStretch();

    path_ = new QLineEdit(WithPlotSuffix(path, PlotFormatOf(path)), this);
    path_->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("参照(&B)..."), this);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("形式(&F):"), format_);
    form->addRow(QStringLiteral("大きさ(&Z):"), sizeRow);
    form->addRow(QStringLiteral("保存先(&N):"), pathRow);
    // A row whose field is a layout gets no buddy by itself, so without these two calls Alt+Z and
    // Alt+N would reach no field.
    qobject_cast<QLabel*>(form->labelForField(sizeRow))->setBuddy(width_);
    qobject_cast<QLabel*>(form->labelForField(pathRow))->setBuddy(path_);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("保存(&S)"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The file follows the format, so that the name and the contents always agree.
    connect(format_, &QComboBox::currentIndexChanged, this,
            [this] { path_->setText(WithPlotSuffix(path_->text(), Format())); });
    connect(browse, &QPushButton::clicked, this, &TPlotExportDialog::Browse);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // A blank name leaves the dialog open. The test looks at the typed text because Path()
        // already applies the extension.
        if (path_->text().trimmed().isEmpty())
            return;
        // The file dialog asks before it replaces a file; a name typed here is asked about too.
        if (QFileInfo::exists(Path()) &&
            QMessageBox::question(this, windowTitle(),
                                  QStringLiteral("%1 は既に存在します。\n上書きしますか？")
                                      .arg(QFileInfo(Path()).fileName())) != QMessageBox::Yes)
            return;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The extension is applied on each read, so a name typed without one, or with that of another
// known format, still matches Format().
QString TPlotExportDialog::Path() const {
    return WithPlotSuffix(path_->text().trimmed(), Format());
}

PlotFormat TPlotExportDialog::Format() const {
    // The index is -1 when nothing is selected; PNG is returned then.
    const int index = format_->currentIndex();
    return index >= 0 && index < static_cast<int>(std::size(kFormats)) ? kFormats[index].format
                                                                       : PlotFormat::Png;
}

QSize TPlotExportDialog::PictureSize() const {
    return QSize(width_->value(), height_->value());
}

// Offers only the current format's filter and starts from the current path. Cancelling leaves the
// path field as it was.
void TPlotExportDialog::Browse() {
    QFileDialog dialog(this, windowTitle());
    MakeJapanese(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QString::fromUtf8(kFormats[IndexOf(Format())].name));
    dialog.selectFile(Path());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    path_->setText(WithPlotSuffix(dialog.selectedFiles().first(), Format()));
}
