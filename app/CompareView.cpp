/*
 * Draws several runs over a common x axis, either as their values or as differences from one
 * chosen as reference, and wraps the plot in a window with a reference list and image export.
 * SetRuns and SetReference both end in Recompute, which prepares the curves and the full ranges;
 * Render only reads them, for the screen and for files alike. Zoom and hover are kept in x units
 * rather than pixels, so they need no recomputing when the widget is resized. Area is the one
 * place that fixes the plot rectangle, and drawing and mouse handling both go through it.
 */
#include "app/CompareView.h"

#include "app/HelpViewer.h"
#include "app/PlotAxis.h"
#include "app/Utf8Text.h"
#include "app/WindowKeys.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// Fifteen significant digits show 0.1 as 0.1, without the binary rounding tail that seventeen
// would bring out.
QString Number(double value) {
    return QString::number(value, 'g', 15);
}

} // namespace

TCompareView::TCompareView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CompareView1"));
    // Without tracking, move events would arrive only while a button is held, and the readout
    // would not follow the mouse.
    setMouseTracking(true);
    setMinimumSize(360, 240);
}

QColor TCompareView::ColourOf(size_t index) {
    static const QColor colours[] = {{31, 119, 180},  {214, 39, 40},   {44, 160, 44},
                                     {255, 127, 14},  {148, 103, 189}, {140, 86, 75},
                                     {227, 119, 194}, {23, 190, 207}};
    // Colours repeat after eight runs: index 8 gets the colour of index 0.
    return colours[index % std::size(colours)];
}

void TCompareView::SetRuns(std::vector<CompareRun> runs, QString xTitle) {
    runs_ = std::move(runs);
    xTitle_ = std::move(xTitle);
    // The old reference is an index into the old runs and the old zoom a range of their x, so both
    // are dropped before Recompute uses the new runs.
    reference_ = -1;
    zoom_.reset();
    Recompute();
}

void TCompareView::SetReference(int index) {
    // An index outside the runs, such as -1, means no reference. Recompute and Render index runs_
    // with reference_ unchecked and depend on this.
    reference_ = index >= 0 && static_cast<size_t>(index) < runs_.size() ? index : -1;
    Recompute();
}

// Rebuilds the curves and then the full ranges over them. It must run after each change of the
// runs or the reference; the zoom is left alone, so choosing another reference keeps the section
// in view.
void TCompareView::Recompute() {
    shown_.assign(runs_.size(), {});
    interpolated_ = false;
    for (size_t i = 0; i < runs_.size(); ++i) {
        Shown& shown = shown_[i];
        const RunSeries& series = runs_[i].Series;
        if (reference_ < 0) {
            for (size_t k = 0; k < series.Values.size(); ++k) {
                shown.X.push_back(series.X(k));
                shown.Y.push_back(series.Values[k]);
            }
            continue;
        }
        const RunDifference d =
            DifferenceFrom(runs_[static_cast<size_t>(reference_)].Series, series);
        // The reference's difference from itself is left out, so it can't raise the note about
        // interpolation by itself.
        interpolated_ = interpolated_ || (d.Interpolated && static_cast<int>(i) != reference_);
        shown.X = d.X;
        shown.Y = d.Y;
    }
    bool any = false;
    for (const Shown& shown : shown_)
        for (size_t k = 0; k < shown.X.size(); ++k) {
            // Points without a finite y stay in the curve as gaps but count for neither range, not
            // even with their x.
            if (!std::isfinite(shown.Y[k]))
                continue;
            if (!any) {
                x0_ = x1_ = shown.X[k];
                y0_ = y1_ = shown.Y[k];
                any = true;
            }
            x0_ = std::min(x0_, shown.X[k]);
            x1_ = std::max(x1_, shown.X[k]);
            y0_ = std::min(y0_, shown.Y[k]);
            y1_ = std::max(y1_, shown.Y[k]);
        }
    if (!any)
        x0_ = 0, x1_ = 1, y0_ = 0, y1_ = 1;
    // Render divides by both spans, so a single x is widened to a span of 1.
    if (x1_ == x0_)
        x1_ = x0_ + 1;
    // Adds 5 % at both ends: 10 to 20 becomes 9.5 to 20.5. A flat curve at 5 gets 4 to 6.
    const double pad = y1_ == y0_ ? 1 : (y1_ - y0_) * 0.05;
    y0_ -= pad;
    y1_ += pad;
    update();
}

std::pair<double, double> TCompareView::XRange() const {
    return zoom_ ? *zoom_ : std::pair(x0_, x1_);
}

// Scales the distances from x to both ends, so x keeps its place on screen. In 0 to 100, x = 25
// with factor 0.8 gives 5 to 85, where 25 is still a quarter of the way along.
void TCompareView::ZoomAbout(double x, double factor) {
    const auto [a, b] = XRange();
    double lo = x - (x - a) * factor;
    double hi = x + (b - x) * factor;
    // Zoomed out to the full width or beyond, the zoom is dropped, so the view follows the data's
    // range again.
    if (hi - lo >= x1_ - x0_) {
        zoom_.reset();
    } else {
        zoom_ = std::pair(lo, hi);
    }
    update();
}

void TCompareView::ResetZoom() {
    zoom_.reset();
    update();
}

// Shows the measured values even while differences are plotted, since it reads the runs and not
// shown_.
QString TCompareView::ReadoutAt(double x) const {
    QStringList parts{QStringLiteral("x = ") + Number(x)};
    for (size_t i = 0; i < runs_.size(); ++i) {
        const RunSeries& series = runs_[i].Series;
        // A negative index means that the run has no point to report, and it is left out. Indexes
        // count from 0 but are shown from 1.
        const long index = NearestIndex(series, x);
        if (index < 0)
            continue;
        QString part = runs_[i].Label + QStringLiteral(": 番号 ") + QString::number(index + 1) +
                       QStringLiteral(" = ") + Number(series.Values[static_cast<size_t>(index)]);
        parts << part;
    }
    return parts.join(QStringLiteral("   "));
}

void TCompareView::SetHoverX(std::optional<double> x) {
    hoverX_ = x;
    update();
}

// Takes the size as a parameter because an export is laid out for its own size, not the widget's.
// With a line height of 16 and three runs, the legend takes 60 and the plot starts at y = 102, x =
// 86. More runs leave less height for the plot.
QRect TCompareView::Area(QSize size) const {
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    const int legend = static_cast<int>(runs_.size()) * (line + 2) + 6;
    const int top = 2 * line + 10 + legend;
    // Room on the right for half of the last x label.
    const int right = metrics.horizontalAdvance(QStringLiteral("0000000")) / 2 + 8;
    return QRect(QPoint(line + 70, top),
                 QPoint(size.width() - right, size.height() - 2 * line - 14));
}

// The inverse of px in Render; both must use the same range and area, or the hover line would part
// from the mouse. The lower limit of 1 keeps a widget too narrow for a plot from dividing by zero
// or a negative width.
double TCompareView::XOfPixel(int pixel) const {
    const QRect area = Area(size());
    const auto [a, b] = XRange();
    return a + (b - a) * (pixel - area.left()) / std::max(1, area.width());
}

void TCompareView::Render(QPainter& painter, QSize size, bool paper) const {
    // On paper the colours are fixed, so an exported image does not take on a dark desktop
    // palette.
    const QColor background = paper ? QColor(Qt::white) : palette().color(QPalette::Base);
    const QColor text = paper ? QColor(Qt::black) : palette().color(QPalette::Text);
    painter.fillRect(QRect(QPoint(0, 0), size), background);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    const QRect area = Area(size);
    if (area.width() < 10 || area.height() < 10)
        return;
    const auto [xa, xb] = XRange();
    const auto px = [&](double x) { return area.left() + (x - xa) / (xb - xa) * area.width(); };
    // Pixels grow downwards, so y is measured up from the bottom edge.
    const auto py = [&](double y) {
        return area.bottom() - (y - y0_) / (y1_ - y0_) * area.height();
    };

    // The header: what is shown, then the readout under the mouse.
    painter.setPen(text);
    const QString title = reference_ < 0 ? QStringLiteral("測定値の重ね合わせ")
                                         : QStringLiteral("基準との差 (基準: ") +
                                               runs_[static_cast<size_t>(reference_)].Label +
                                               QStringLiteral(")");
    painter.drawText(QRect(8, 4, size.width() - 16, line), Qt::AlignLeft, title);
    painter.drawText(QRect(8, 6 + line, size.width() - 16, line), Qt::AlignLeft,
                     metrics.elidedText(Readout(), Qt::ElideRight, size.width() - 16));
    // The legend: a colour each, with note and start time.
    for (size_t i = 0; i < runs_.size(); ++i) {
        // Same offsets as in Area: two header lines and 10 pixels, then line + 2 for each run. A
        // change here needs the same change there, or the legend runs into the plot.
        const int y = 2 * line + 10 + static_cast<int>(i) * (line + 2);
        painter.fillRect(QRect(12, y + line / 2 - 2, 24, 4), ColourOf(i));
        painter.setPen(text);
        painter.drawText(QRect(42, y, size.width() - 50, line), Qt::AlignLeft | Qt::AlignVCenter,
                         runs_[i].Label + (static_cast<int>(i) == reference_
                                               ? QStringLiteral("  (基準)")
                                               : QString()));
    }

    // Grid and ticks.
    const auto blend = [](const QColor& a, const QColor& b, double t) {
        return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                                static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                                static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
    };
    // On screen the grid lies 13 % of the way from background to text colour, so it stays faint in
    // light and dark palettes.
    const QColor grid = paper ? QColor(225, 225, 225) : blend(background, text, 0.13);
    // Asks for about one tick per 90 pixels and at least two: a plot 720 wide asks for 8.
    const std::vector<double> xTicks = PlotTicks(xa, xb, std::max(area.width() / 90, 2));
    const std::vector<double> yTicks = PlotTicks(y0_, y1_, 8);
    // The labels are given the tick distance; with fewer than two ticks there is none to take, and
    // 1 stands in.
    const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1;
    for (const double t : xTicks) {
        painter.setPen(grid);
        painter.drawLine(QPointF(px(t), area.top()), QPointF(px(t), area.bottom()));
        painter.setPen(text);
        painter.drawText(QRectF(px(t) - 50, area.bottom() + 3, 100, line), Qt::AlignHCenter,
                         Text(PlotTickLabel(t, xStep)));
    }
    for (const double t : yTicks) {
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left(), py(t)), QPointF(area.right(), py(t)));
        painter.setPen(text);
        painter.drawText(QRectF(0, py(t) - line / 2.0, area.left() - 4, line),
                         Qt::AlignRight | Qt::AlignVCenter, Text(PlotTickLabel(t, yStep)));
    }
    painter.drawText(QRect(area.left(), area.bottom() + line + 4, area.width(), line),
                     Qt::AlignHCenter, xTitle_);
    painter.setPen(text);
    painter.drawRect(area);

    // The runs, clipped to the plot.
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (size_t i = 0; i < shown_.size(); ++i) {
        const Shown& shown = shown_[i];
        QPainterPath path;
        bool open = false;
        for (size_t k = 0; k < shown.X.size(); ++k) {
            // A value that isn't finite breaks the line: for 1, NaN, 3, 4 the path moves to 1,
            // then moves to 3 and draws to 4, rather than bridging the gap.
            if (!std::isfinite(shown.Y[k])) {
                open = false;
                continue;
            }
            const QPointF point(px(shown.X[k]), py(shown.Y[k]));
            if (open)
                path.lineTo(point);
            else
                path.moveTo(point);
            open = true;
        }
        painter.setPen(QPen(ColourOf(i), static_cast<int>(i) == reference_ ? 2.0 : 1.2));
        painter.drawPath(path);
    }
    // The hover position is an x value, so a zoom may have put it outside the range shown.
    if (hoverX_ && *hoverX_ >= xa && *hoverX_ <= xb) {
        painter.setPen(QPen(text, 1, Qt::DashLine));
        painter.drawLine(QPointF(px(*hoverX_), area.top()), QPointF(px(*hoverX_), area.bottom()));
    }
    painter.restore();
    if (interpolated_) {
        painter.setPen(text);
        painter.drawText(QRect(area.left() + 6, area.top() + 4, area.width() - 12, line),
                         Qt::AlignLeft,
                         QStringLiteral("x の間隔が基準と異なる測定は、基準の x に補間した差です"));
    }
}

void TCompareView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Render(painter, size(), false);
}

void TCompareView::mouseMoveEvent(QMouseEvent* event) {
    const QRect area = Area(size());
    const int x = event->position().toPoint().x();
    // Only the column counts: over the legend or the axis labels the readout still follows, while
    // left or right of the plot it is cleared.
    SetHoverX(x >= area.left() && x <= area.right() ? std::optional(XOfPixel(x)) : std::nullopt);
}

void TCompareView::leaveEvent(QEvent*) {
    // No more move events come once the mouse has left, so the line and the readout are cleared
    // here.
    SetHoverX(std::nullopt);
}

void TCompareView::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120 units. One notch up gives the factor 0.8, two give 0.64, and one
    // down gives 1.25, which undoes a notch up at the same x.
    const double steps = event->angleDelta().y() / 120.0;
    ZoomAbout(XOfPixel(event->position().toPoint().x()), std::pow(0.8, steps));
}

void TCompareView::mouseDoubleClickEvent(QMouseEvent*) {
    ResetZoom();
}

bool TCompareView::Export(const QString& path, PlotFormat format, QSize size) const {
    // The legend in words too, for the programs that index drawings by their text.
    QStringList legend{reference_ < 0 ? QStringLiteral("測定値の重ね合わせ")
                                      : QStringLiteral("基準との差")};
    for (const CompareRun& run : runs_)
        legend << run.Label;
    return PaintToFile(path, format, size, QStringLiteral("比較"),
                       legend.join(QStringLiteral(" / ")),
                       [&](QPainter& painter) { Render(painter, size, true); });
}

TCompareWindow::TCompareWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("CompareWindow1"));
    setWindowTitle(QStringLiteral("測定の比較"));
    view_ = new TCompareView(this);
    reference_ = new QComboBox(this);
    reference_->setObjectName(QStringLiteral("ReferenceBox"));
    note_ = new QLabel(this);
    auto* save = new QPushButton(QStringLiteral("画像として保存(&S)..."), this);
    auto* reset = new QPushButton(QStringLiteral("全体を表示"), this);
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    auto* row = new QHBoxLayout;
    auto* referenceLabel = new QLabel(QStringLiteral("基準(&R):"), this);
    referenceLabel->setBuddy(reference_);
    row->addWidget(referenceLabel);
    row->addWidget(reference_, 1);
    row->addWidget(reset);
    row->addWidget(save);
    row->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(view_, 1);
    layout->addWidget(note_);
    connect(reference_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Entry 0 of the list is no reference, so entry 1 stands for run 0 and entry 0 gives -1.
        // The note is set afterwards, since SetReference works out anew whether anything was
        // interpolated.
        view_->SetReference(index - 1);
        note_->setText(view_->Interpolated()
                           ? QStringLiteral("x の間隔が基準と異なる測定があります: その差は基準の "
                                            "x に補間した値との差です")
                           : QString());
    });
    connect(reset, &QPushButton::clicked, view_, &TCompareView::ResetZoom);
    connect(save, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    AddWindowKeys(this, parent, ShowHelpContents);
    resize(900, 560);
}

void TCompareWindow::ShowRuns(std::vector<CompareRun> runs, const QString& xTitle) {
    // Clearing and refilling the list changes its current index, and the handler would then set a
    // reference on the old runs. The first item added becomes current by itself, which agrees with
    // the cleared reference in SetRuns.
    const QSignalBlocker blocker(reference_);
    reference_->clear();
    reference_->addItem(QStringLiteral("なし (値を重ねて表示)"));
    for (const CompareRun& run : runs)
        reference_->addItem(run.Label);
    // Moves the runs away, so their labels must have been read before.
    view_->SetRuns(std::move(runs), xTitle);
    // The blocked handler did not run, so a note from the runs shown before is removed by hand.
    note_->clear();
    show();
    raise();
}

void TCompareWindow::ExportClick() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("比較のグラフを保存"), QStringLiteral("torvex-compare.png"),
        QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"));
    // The path is empty when the dialog was cancelled.
    if (path.isEmpty())
        return;
    // The file format follows from the chosen path. The picture has a fixed size, whatever the
    // window's, and Render lays it out anew for that.
    if (!view_->Export(path, PlotFormatOf(path), QSize(1600, 1000)))
        QMessageBox::warning(this, windowTitle(), path + QStringLiteral(" に保存できません"));
}
