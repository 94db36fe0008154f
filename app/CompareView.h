// The comparison of runs chosen in 測定履歴: their values overlaid on the common x axis, one
// colour each with a legend of note and start time, or, with a reference run chosen, each other
// run's difference from the reference. Zooms in x with the wheel, reads out the nearest value of
// every run under the mouse, and exports to PNG, SVG and PDF with its legend.
#pragma once

#include "app/PlotExport.h"
#include "measurement/RunDifference.h"

#include <QColor>
#include <QWidget>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;

struct CompareRun {
    QString Label; // note and start time, as the legend shows it
    RunSeries Series;
};

class TCompareView : public QWidget {
    Q_OBJECT

public:
    explicit TCompareView(QWidget* parent = nullptr);

    void SetRuns(std::vector<CompareRun> runs, QString xTitle);
    // -1: the values themselves; otherwise the differences from run `index`.
    void SetReference(int index);
    int Reference() const { return reference_; }
    // True when a run's differences were interpolated at the reference's x values.
    bool Interpolated() const { return interpolated_; }
    // The readout for the x under the mouse: x, value number and each run's nearest value.
    QString ReadoutAt(double x) const;
    QString Readout() const { return hoverX_ ? ReadoutAt(*hoverX_) : QString(); }
    void SetHoverX(std::optional<double> x);
    // The x range shown; zoomed by the wheel, the whole runs again on a double click.
    std::pair<double, double> XRange() const;
    void ZoomAbout(double x, double factor);
    void ResetZoom();
    static QColor ColourOf(size_t index);

    void Render(QPainter& painter, QSize size, bool paper) const;
    bool Export(const QString& path, PlotFormat format, QSize size) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Shown {
        std::vector<double> X, Y;
    };
    void Recompute();
    QRect Area(QSize size) const;
    double XOfPixel(int pixel) const;

    std::vector<CompareRun> runs_;
    std::vector<Shown> shown_;
    QString xTitle_;
    int reference_ = -1;
    bool interpolated_ = false;
    std::optional<double> hoverX_;
    std::optional<std::pair<double, double>> zoom_;
    double x0_ = 0, x1_ = 1, y0_ = 0, y1_ = 1; // the whole extent of what is shown
};

class TCompareWindow : public QWidget {
    Q_OBJECT

public:
    explicit TCompareWindow(QWidget* parent = nullptr);
    void ShowRuns(std::vector<CompareRun> runs, const QString& xTitle);
    TCompareView* View() const { return view_; }
    QComboBox* ReferenceBox() const { return reference_; }
    QLabel* NoteLine() const { return note_; }

private:
    void ExportClick();

    TCompareView* view_ = nullptr;
    QComboBox* reference_ = nullptr;
    QLabel* note_ = nullptr;
};
