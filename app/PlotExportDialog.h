// The dialog of the graph's export: format, picture size and file, with a proposed file.
#pragma once

#include "app/PlotExport.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;

class TPlotExportDialog : public QDialog {
    Q_OBJECT

public:
    // Opens on `path` (its extension chooses the format) and `size`.
    TPlotExportDialog(const QString& path, QSize size, QWidget* parent = nullptr);

    QString Path() const;
    PlotFormat Format() const;
    QSize PictureSize() const;

    QComboBox* FormatBox() const { return format_; }
    QLineEdit* PathEdit() const { return path_; }
    QSpinBox* WidthBox() const { return width_; }
    QSpinBox* HeightBox() const { return height_; }

private:
    void Browse();

    QComboBox* format_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
    QLineEdit* path_ = nullptr;
};
