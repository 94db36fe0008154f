/*
 * Holds the values of a run, draws them as a graph and lets the user zoom into it and read values
 * off it. Values arrive one by one or in batches between BeginRun and EndRun, or all at once
 * through ShowRun, and Take keeps their extent up to date. WholeRange derives the axes from them,
 * VisibleRange lays the zoom over that, and LayOut fits margins and ticks around the result.
 * Render and the mouse handling both go through this chain, so pixels and values agree. While a
 * run is live, lastWithData_ holds the last finished one for CancelRun to bring back.
 */
#include "app/PlotView.h"

#include "app/PlotHeader.h"
#include "app/PlotViewSteps.h"
#include "app/Utf8Text.h"
#include "measurement/NumText.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QRegion>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using namespace plot_view;

namespace {

const QColor SeriesColour(0, 90, 200);
const QColor StatsColour(230, 120, 0);

void LimitSpan(double& lo, double& hi, double minSpan) {
    if (hi - lo >= minSpan)
        return;
    const double centre = lo / 2 + hi / 2;
    lo = centre - minSpan / 2;
    hi = centre + minSpan / 2;
}

// The header's mean and deviation read exactly as the main window shows them.
QString Number(double value) {
    return QString::fromStdString(FloatToStr(value));
}

} // namespace

// Sorts the values into pixel columns by their x, which is the number counted from 1 times the
// step. With x from 0 to 1000, a step of 1 and 100 columns the scale is 0.1, so value 255 lands in
// column 25. Columns that get no value keep a Count of 0.
std::vector<PlotColumn> DecimateColumns(std::span<const double> samples, double step, double x0,
                                        double x1, int width) {
    // The result has one entry per pixel even when there are no values, so a caller can index it
    // by column.
    std::vector<PlotColumn> columns(std::max(width, 0));
    if (width <= 0 || !(x1 > x0) || samples.empty())
        return columns;
    step = UsableStep(step);
    const double scale = width / (x1 - x0);
    const auto [first, last] = VisibleNumbers(std::ssize(samples), step, x0, x1);
    for (qsizetype n = first; n <= last; ++n) {
        const double value = samples[n - 1];
        const double x = static_cast<double>(n) * step;
        if (!std::isfinite(value) || x < x0 || x > x1)
            continue;
        // A value exactly at x1 works out to column `width`, one past the end, and is put into the
        // last column.
        const int c = std::min(static_cast<int>((x - x0) * scale), width - 1);
        PlotColumn& column = columns[c];
        if (column.Count++ == 0) {
            column.Min = column.Max = column.First = value;
        } else {
            column.Min = std::min(column.Min, value);
            column.Max = std::max(column.Max, value);
        }
        // Values come in order of their number, so this ends up as the column's latest one, which
        // Render uses to join the next column to it.
        column.Last = value;
    }
    return columns;
}

std::chrono::milliseconds RedrawThrottle::DelayFrom(Clock::time_point now) const {
    const auto elapsed = now - lastDraw_;
    if (elapsed >= MinGap)
        return std::chrono::milliseconds(0);
    // Rounding down could end the wait just before the gap is over; 3.2 ms left becomes 4 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(MinGap - elapsed);
}

TPlotView::TPlotView(QWidget* parent) : QWidget(parent) {
    // Without keyboard focus the Home key would not reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 150);
    // Qt no longer clears the background before a paint, so the painting has to cover the whole
    // widget; Render starts by filling it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true); // for the readout under the mouse
    redrawTimer_.setSingleShot(true);
    redrawTimer_.setTimerType(Qt::PreciseTimer);
    connect(&redrawTimer_, &QTimer::timeout, this, &TPlotView::RedrawNow);
}

// The shown run is set aside only if it was finished. When a run is begun while another is still
// unfinished, the finished one kept earlier stays in place.
void TPlotView::BeginRun(const PlotAxis& axis) {
    if (current_.HasStats)
        lastWithData_ = std::move(current_);
    current_ = Series{};
    current_.Axis = axis;
    live_ = true;
    ResetZoom();
}

void TPlotView::AppendValue(double value) {
    Take(value);
    RedrawSoon();
}

// Takes the whole batch first and asks for a single redraw.
void TPlotView::AppendValues(std::span<const double> values) {
    for (const double value : values)
        Take(value);
    RedrawSoon();
}

// A value that is not finite is stored all the same, because a value's position is its number and
// dropping one would shift those after it. It is kept out of the extent, which would otherwise
// spoil the y axis.
void TPlotView::Take(double value) {
    current_.Samples.push_back(value);
    if (!std::isfinite(value))
        return;
    if (!current_.HasExtent) {
        current_.Lo = current_.Hi = value;
        current_.HasExtent = true;
    } else {
        current_.Lo = std::min(current_.Lo, value);
        current_.Hi = std::max(current_.Hi, value);
    }
}

// From here on the finished run stands for itself: the one kept for cancelling is dropped, and a
// later CancelRun does nothing because live_ is off.
void TPlotView::EndRun(double mean, double stdDev) {
    current_.Mean = mean;
    current_.StdDev = stdDev;
    current_.HasStats = true;
    lastWithData_ = Series{};
    live_ = false;
    update();
}

// Goes back to the run shown before; if none was kept, the graph becomes empty.
void TPlotView::CancelRun() {
    if (live_) {
        current_ = std::move(lastWithData_);
        // A moved-from series has no defined content, so it is set back to an empty one.
        lastWithData_ = Series{};
        live_ = false;
        ResetZoom();
    }
}

// Replaces the live and the kept run alike. The series is reset before the values are taken, since
// Take widens whatever extent it finds.
void TPlotView::ShowRun(std::span<const double> samples, const PlotAxis& axis, double mean,
                        double stdDev) {
    current_ = Series{};
    current_.Axis = axis;
    current_.Samples.reserve(samples.size());
    for (const double value : samples)
        Take(value);
    current_.Mean = mean;
    current_.StdDev = stdDev;
    current_.HasStats = true;
    lastWithData_ = Series{};
    live_ = false;
    ResetZoom();
}

// While a run is live the x axis spans the planned count, or the received count once that is
// larger. With 100 planned, 30 received and a step of 0.5 it ends at 50, and at 15 once the run is
// over. At least one value is spanned so that the width is not zero.
PlotRange TPlotView::WholeRange() const {
    PlotRange range;
    qsizetype spanned = std::max<qsizetype>(ValueCount(), 1);
    if (live_)
        spanned = std::max<qsizetype>(spanned, current_.Axis.PlannedCount);
    const double end = static_cast<double>(spanned) * UsableStep(current_.Axis.Step);
    // Should the end be negative, the range runs from it up to 0, which keeps X0 below X1.
    range.X0 = std::min(0.0, end);
    range.X1 = std::max(0.0, end);
    if (!current_.HasExtent)
        return range;
    double lo = current_.Lo, hi = current_.Hi;
    if (current_.HasStats && std::isfinite(current_.Mean) && std::isfinite(current_.StdDev)) {
        // Makes room for the band of mean ± deviation, which can reach beyond the values
        // themselves.
        lo = std::min(lo, current_.Mean - std::abs(current_.StdDev));
        hi = std::max(hi, current_.Mean + std::abs(current_.StdDev));
    }
    // Leaves 5 % free above and below: values from 2 to 4 show 1.9 to 4.1. Equal values have no
    // span, so the margin comes from their size, 95 to 105 for a constant 100, and is at least 1.
    // Render divides by this height, so it must not be zero.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(lo) * 0.05, 1.0);
    range.Y0 = lo - pad;
    range.Y1 = hi + pad;
    return range;
}

// The two axes are zoomed independently; one that is not zoomed keeps following the whole range as
// values arrive.
PlotRange TPlotView::VisibleRange() const {
    PlotRange range = WholeRange();
    if (zoomedX_) {
        range.X0 = zoom_.X0;
        range.X1 = zoom_.X1;
    }
    if (zoomedY_) {
        range.Y0 = zoom_.Y0;
        range.Y1 = zoom_.Y1;
    }
    return range;
}

// Stores a new zoom after holding it to a smallest span: a hundredth of a step across, and a
// ten-thousandth of the whole height. Without `setY` the y axis keeps the zoom it has.
void TPlotView::SetVisible(PlotRange range, bool setY) {
    const PlotRange whole = WholeRange();
    // Stops zooming in where a step or a rounding error would fill the screen.
    LimitSpan(
        range.X0, range.X1,
        std::max(std::abs(UsableStep(current_.Axis.Step)) / 100, (whole.X1 - whole.X0) * 1e-9));
    zoom_.X0 = range.X0;
    zoom_.X1 = range.X1;
    // A range at least as wide as the whole one switches the zoom off, so zooming far enough out
    // returns to the axis that follows the run.
    zoomedX_ = range.X1 - range.X0 < whole.X1 - whole.X0;
    if (setY) {
        LimitSpan(range.Y0, range.Y1, (whole.Y1 - whole.Y0) * 1e-4);
        zoom_.Y0 = range.Y0;
        zoom_.Y1 = range.Y1;
        zoomedY_ = range.Y1 - range.Y0 < whole.Y1 - whole.Y0;
    }
    update();
}

// Scales the range so that the value under `pixel` stays where it is; a factor below 1 zooms in.
// With 0 to 100 shown, the pointer a quarter across and a factor of 0.8, x is 25 and the new range
// 5 to 85, where 25 is again a quarter across.
void TPlotView::ZoomAbout(QPoint pixel, double factor, bool alsoY) {
    // Written as a negation so that NaN is refused as well.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    const QRect area = PlotArea(size());
    PlotRange range = VisibleRange();
    // A pointer in the margin counts as being on the nearest edge of the plot.
    const double fx = std::clamp((pixel.x() - area.left()) / double(area.width()), 0.0, 1.0);
    const double fy = std::clamp((pixel.y() - area.top()) / double(area.height()), 0.0, 1.0);
    const double x = range.X0 + fx * (range.X1 - range.X0);
    // Pixels count downwards and values upwards, so y is measured from the top of the range.
    const double y = range.Y1 - fy * (range.Y1 - range.Y0);
    range.X0 = x - (x - range.X0) * factor;
    range.X1 = x + (range.X1 - x) * factor;
    if (alsoY) {
        range.Y0 = y - (y - range.Y0) * factor;
        range.Y1 = y + (range.Y1 - y) * factor;
    }
    SetVisible(range, alsoY);
}

void TPlotView::ZoomToPixels(const QRect& pixels) {
    const QRect area = PlotArea(size());
    const QRect rect = pixels.normalized() & area;
    // A plain click, or a drag of a few pixels, is not taken as a zoom.
    if (rect.width() < 4 || rect.height() < 4)
        return;
    const PlotRange shown = VisibleRange();
    const double sx = (shown.X1 - shown.X0) / area.width();
    const double sy = (shown.Y1 - shown.Y0) / area.height();
    PlotRange range;
    range.X0 = shown.X0 + (rect.left() - area.left()) * sx;
    // QRect's right() is the last pixel inside, so one is added to reach the outer edge; a drag
    // over the whole area then gives back exactly the range shown. The bottom edge works the same
    // way.
    range.X1 = shown.X0 + (rect.right() + 1 - area.left()) * sx;
    range.Y1 = shown.Y1 - (rect.top() - area.top()) * sy;
    range.Y0 = shown.Y1 - (rect.bottom() + 1 - area.top()) * sy;
    SetVisible(range, true);
}

void TPlotView::ResetZoom() {
    // zoom_ keeps its old numbers, which are not read while the flags are off.
    zoomedX_ = zoomedY_ = false;
    update();
}

namespace {

// A share of 0 gives `from` and 1 gives `to`; 0.13 from white towards black is a light grey of
// 0.87.
QColor Blend(const QColor& from, const QColor& to, double share) {
    return QColor::fromRgbF(
        static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
        static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
        static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

PlotColours PlotColours::FromPalette(const QPalette& palette) {
    PlotColours colours;
    // The active group is read so that the colours stay the same when the window loses focus.
    colours.Background = palette.color(QPalette::Active, QPalette::Base);
    colours.Text = palette.color(QPalette::Active, QPalette::Text);
    colours.Grid = Blend(colours.Background, colours.Text, 0.13);
    colours.Frame = Blend(colours.Background, colours.Text, 0.5);
    colours.Muted = colours.Frame;
    // On a dark background the trace and the statistics take lighter tones of the same hues.
    const bool dark = colours.Background.lightnessF() < 0.5;
    colours.Series = dark ? QColor(110, 170, 255) : SeriesColour;
    colours.Stats = dark ? QColor(255, 165, 70) : StatsColour;
    return colours;
}

// Built from a fixed white and black palette, so an exported picture does not depend on a dark
// desktop. Through FromPalette the trace and statistics get their tones for a light background.
PlotColours PlotColours::Paper() {
    QPalette light;
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    PlotColours colours = FromPalette(light);
    colours.Grid = QColor(225, 225, 225);
    colours.Frame = colours.Muted = QColor(120, 120, 120);
    return colours;
}

// Fits the margins in the order they depend on each other: the y labels set the left margin, the
// left margin decides how the header wraps, its lines set the top, and the width left over sets
// the number of x ticks. One paint asks for the layout several times, so the last result is
// remembered.
TPlotView::Layout TPlotView::LayOut(QSize size, int captionHeight) const {
    const PlotRange range = VisibleRange();
    const QStringList headerTexts = HeaderTexts();
    const int dpi = logicalDpiY();
    LayoutMemo& memo = layoutMemo_;
    const QFontMetrics metrics(font());
    // These are the inputs other than the header texts; a new input to the layout must be compared
    // here too, or a stale layout would be returned.
    if (memo.Valid && memo.Size == size && memo.CaptionHeight == captionHeight &&
        memo.Range == range && memo.Dpi == dpi && memo.Font == font()) {
        if (memo.Header == headerTexts)
            return memo.Result;
        // A header of one text takes one line whatever the text: the count of a run in
        // progress changes nothing else.
        if (memo.Header.size() <= 1 && headerTexts.size() <= 1) {
            memo.Header = headerTexts;
            return memo.Result;
        }
        // Only the header's texts changed (the live count, with each redraw): the axes and their
        // labels stay, and the plot with them unless the header now takes another number of
        // lines.
        const int line = metrics.height();
        const std::vector<QRect> header =
            FlowHeader(headerTexts, metrics, memo.Left, size.width() - 16, captionHeight + 4, line);
        if (FlowHeight(header, captionHeight + 4, line) == memo.HeaderHeight) {
            memo.Header = headerTexts;
            return memo.Result;
        }
    }
    Layout layout;
    layout.YTicks = PlotTicks(range.Y0, range.Y1, 8);
    // With fewer than two ticks there is no distance to measure, and 1 serves for the label's
    // digits.
    layout.YStep = layout.YTicks.size() > 1 ? layout.YTicks[1] - layout.YTicks[0] : 1;
    int labelWidth = metrics.horizontalAdvance(QStringLiteral("0"));
    for (const double tick : layout.YTicks)
        labelWidth = std::max(labelWidth,
                              metrics.horizontalAdvance(Text(PlotTickLabel(tick, layout.YStep))));
    const int line = metrics.height();
    // From the edge inwards: the upright title, one text line wide with its gaps, then the widest
    // label and 6 pixels up to the frame.
    const int left = line + 10 + labelWidth + 6;
    // The header may take more than one line in a narrow window or with a large font.
    const std::vector<QRect> header =
        FlowHeader(headerTexts, metrics, left, size.width() - 16, captionHeight + 4, line);
    // Below them a line of its own for the readout under the mouse.
    const int headerHeight = FlowHeight(header, captionHeight + 4, line);
    // For a line height of 16, no caption and a header of one line this is 4 + 16 + 2 + 16 + 6 =
    // 44.
    const int top = captionHeight + 4 + headerHeight + 2 + line + 6;
    const int bottom = 2 * line + 14;
    // The x ticks are chosen for the room the plot would have with the narrowest margin; the
    // right margin then grows so that the label of the last tick is whole.
    const int minRight = 16;
    const int roughWidth = std::max(size.width() - left - minRight, 16);
    // About one tick for every 90 pixels, so 720 pixels ask for 8, and never fewer than 2 are
    // asked for.
    layout.XTicks = PlotTicks(range.X0, range.X1, std::max(roughWidth / 90, 2));
    layout.XStep = layout.XTicks.size() > 1 ? layout.XTicks[1] - layout.XTicks[0] : 1;
    int right = minRight;
    if (!layout.XTicks.empty())
        right = std::max(
            right,
            metrics.horizontalAdvance(Text(PlotTickLabel(layout.XTicks.back(), layout.XStep))) / 2 +
                4);
    // The plot keeps at least 16 pixels each way however small the size, so that its width and
    // height can be divided by.
    layout.Area = QRect(left, top, std::max(size.width() - left - right, 16),
                        std::max(size.height() - top - bottom, 16));
    memo = {true, size, captionHeight, range, headerTexts, font(), dpi, left, headerHeight, layout};
    return layout;
}

QRect TPlotView::PlotArea(QSize size, int captionHeight) const {
    return LayOut(size, captionHeight).Area;
}

std::vector<QRect> TPlotView::XLabelRects(QSize size, int captionHeight) const {
    const Layout layout = LayOut(size, captionHeight);
    const QFontMetrics metrics(font());
    const PlotRange range = VisibleRange();
    const double sx = layout.Area.width() / (range.X1 - range.X0);
    std::vector<QRect> rects;
    for (const double x : layout.XTicks) {
        const int w = metrics.horizontalAdvance(Text(PlotTickLabel(x, layout.XStep)));
        // Held within limits before it is turned into an int, which could not hold an arbitrarily
        // distant position.
        const double centre =
            std::clamp(layout.Area.left() + (x - range.X0) * sx, -PixelLimit, PixelLimit);
        // Never past the drawing's edge, whatever the font.
        const int left = std::clamp(static_cast<int>(std::lround(centre - w / 2.0)), 0,
                                    std::max(size.width() - w, 0));
        rects.emplace_back(left, layout.Area.bottom() + 4, w, metrics.height());
    }
    return rects;
}

// Paints from back to front: background, caption, grid and labels, then the statistics and the
// trace clipped to the plot, and last the frame, header and mouse marks. The outer save and
// restore hand the painter back with the caller's font, pen and clipping.
void TPlotView::Render(QPainter& painter, QSize size, const PlotRenderOptions& options) const {
    painter.save();
    painter.setFont(font());
    const PlotColours colours =
        options.Paper ? PlotColours::Paper() : PlotColours::FromPalette(palette());
    painter.fillRect(QRect(QPoint(0, 0), size), colours.Background);
    const QFontMetrics metrics(font());
    int captionHeight = 0;
    if (!options.Caption.isEmpty()) {
        const QRect room(8, 6, std::max(size.width() - 16, 16), size.height());
        const QRect used = metrics.boundingRect(
            room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, options.Caption);
        painter.setPen(colours.Text);
        painter.drawText(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, options.Caption);
        // The caption may wrap onto several lines; the height it really took moves everything
        // below it down.
        captionHeight = used.bottom() + 4;
    }
    const Layout layout = LayOut(size, captionHeight);
    const QRect area = layout.Area;
    const PlotRange range = VisibleRange();
    const double sx = area.width() / (range.X1 - range.X0);
    const double sy = area.height() / (range.Y1 - range.Y0);
    // Both conversions are limited because a deep zoom puts values outside the view at enormous
    // coordinates.
    auto px = [&](double x) {
        return std::clamp(area.left() + (x - range.X0) * sx, -PixelLimit, PixelLimit);
    };
    auto py = [&](double y) {
        return std::clamp(area.top() + (range.Y1 - y) * sy, -PixelLimit, PixelLimit);
    };

    // Grid and tick labels.
    const std::vector<double>& xTicks = layout.XTicks;
    const std::vector<double>& yTicks = layout.YTicks;
    const int line = metrics.height();
    painter.setPen(colours.Grid);
    for (const double x : xTicks)
        painter.drawLine(QPointF(px(x), area.top()), QPointF(px(x), area.bottom()));
    for (const double y : yTicks)
        painter.drawLine(QPointF(area.left(), py(y)), QPointF(area.right(), py(y)));
    painter.setPen(colours.Text);
    const std::vector<QRect> xLabels = XLabelRects(size, captionHeight);
    for (size_t i = 0; i < xTicks.size() && i < xLabels.size(); ++i)
        painter.drawText(QPointF(xLabels[i].left(), xLabels[i].top() + metrics.ascent()),
                         Text(PlotTickLabel(xTicks[i], layout.XStep)));
    for (const double y : yTicks) {
        const QString label = Text(PlotTickLabel(y, layout.YStep));
        const int w = metrics.horizontalAdvance(label);
        // The text is placed by its baseline; half the ascent below the grid line centres the
        // digits on it.
        painter.drawText(QPointF(area.left() - 6 - w, py(y) + metrics.ascent() / 2.0 - 1), label);
    }
    const PlotAxis& axis = current_.Axis;
    const QString xTitle =
        axis.XUnit.empty() ? Text(axis.XTitle) : Text(axis.XTitle + " (" + axis.XUnit + ")");
    painter.drawText(QRect(area.left(), area.bottom() + 4 + line, area.width(), line + 6),
                     Qt::AlignCenter, xTitle);
    painter.save();
    // After the turn by -90 degrees the painter's x axis points up the window, so the title's
    // rectangle is as wide as the plot is high and is centred on the origin set here.
    painter.translate(4, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRect(-area.height() / 2, 0, area.height(), line), Qt::AlignCenter,
                     Text(axis.YTitle));
    painter.restore();

    painter.setClipRect(area);
    // Drawn before the trace so that the trace lies on top; the low alpha lets the grid show
    // through the band.
    if (current_.HasStats) {
        const double mean = current_.Mean, sd = std::abs(current_.StdDev);
        QColor band = colours.Stats;
        band.setAlpha(40);
        painter.fillRect(
            QRectF(QPointF(area.left(), py(mean + sd)), QPointF(area.right() + 1, py(mean - sd))),
            band);
        painter.setPen(QPen(colours.Stats, 1, Qt::DashLine));
        painter.drawLine(QPointF(area.left(), py(mean + sd)), QPointF(area.right(), py(mean + sd)));
        painter.drawLine(QPointF(area.left(), py(mean - sd)), QPointF(area.right(), py(mean - sd)));
        painter.setPen(QPen(colours.Stats, 1.5));
        painter.drawLine(QPointF(area.left(), py(mean)), QPointF(area.right(), py(mean)));
    }

    const std::span<const double> samples(current_.Samples);
    const double step = UsableStep(axis.Step);
    const auto [first, last] = VisibleNumbers(std::ssize(samples), step, range.X0, range.X1);
    const qsizetype shown = last - first + 1;
    // With more values than pixels a line through every point would cost much and show no more:
    // 5000 values on 600 pixels become 600 bars. With 600 or fewer the values are joined by a
    // line.
    if (shown > area.width()) {
        // Each pixel column gets one vertical bar from its lowest to its highest value,
        // stretched to meet the previous column so that the trace stays connected.
        const std::vector<PlotColumn> columns =
            DecimateColumns(samples, step, range.X0, range.X1, area.width());
        const double top = area.top() - 1.0, bottom = area.bottom() + 1.0;
        const PlotColumn* previous = nullptr;
        for (int c = 0; c < area.width(); ++c) {
            const PlotColumn& column = columns[c];
            if (column.Count == 0) {
                // A column without values breaks the chain, so the next bar is not stretched
                // across the gap.
                previous = nullptr;
                continue;
            }
            double lo = column.Min, hi = column.Max;
            // If the previous column ended at 5 and this one spans 7 to 9, the bar runs from 5 to
            // 9.
            if (previous) {
                lo = std::min(lo, previous->Last);
                hi = std::max(hi, previous->Last);
            }
            // A bar wholly outside the range is pressed to one pixel beyond the area, where the
            // clipping hides it.
            const int yTop = static_cast<int>(std::floor(std::clamp(py(hi), top, bottom)));
            const int yBottom = static_cast<int>(std::floor(std::clamp(py(lo), top, bottom)));
            painter.fillRect(area.left() + c, yTop, 1, yBottom - yTop + 1, colours.Series);
            previous = &column;
        }
    } else if (shown > 0) {
        QPolygonF points;
        points.reserve(shown);
        for (qsizetype n = first; n <= last; ++n) {
            if (std::isfinite(samples[n - 1]))
                points.append(QPointF(px(static_cast<double>(n) * step), py(samples[n - 1])));
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(colours.Series, 1.2));
        painter.drawPolyline(points);
        // Dots appear once each value has at least 6 pixels, up to 100 values on 600 pixels. A
        // single point always gets one, as a line needs two.
        if (shown * 6 <= area.width() || points.size() == 1) {
            painter.setBrush(colours.Series);
            for (const QPointF& point : points)
                painter.drawEllipse(point, 2.0, 2.0);
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    painter.setClipping(false);
    painter.setPen(colours.Frame);
    painter.setBrush(Qt::NoBrush);
    // drawRect's outline extends one pixel beyond the rectangle's width and height, so one is
    // taken off to keep it on the area's edge.
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    DrawHeader(painter, colours, size, captionHeight);
    if (hoverPixel_ && *hoverPixel_ >= area.left() && *hoverPixel_ <= area.right() &&
        !samples.empty()) {
        painter.setPen(QPen(colours.Muted, 1, Qt::DashLine));
        painter.drawLine(*hoverPixel_, area.top(), *hoverPixel_, area.bottom());
    }
    if (samples.empty()) {
        painter.setPen(colours.Muted);
        painter.drawText(area, Qt::AlignCenter,
                         live_ ? QStringLiteral("データ待ち") : QStringLiteral("データなし"));
    }
    if (dragging_) {
        painter.setPen(QPen(colours.Text, 1, Qt::DashLine));
        painter.drawRect(QRect(dragFrom_, dragTo_).normalized());
    }
    painter.restore();
}

// HeaderRects has one rectangle more than HeaderTexts, kept for the readout, and the readout is
// appended last so that the indexes match.
void TPlotView::DrawHeader(QPainter& painter, const PlotColours& colours, QSize size,
                           int captionHeight) const {
    const QFontMetrics metrics(font());
    QStringList texts = HeaderTexts();
    if (hoverPixel_)
        texts << ReadoutAt(*hoverPixel_);
    const std::vector<QRect> rects = HeaderRects(size, captionHeight);
    const bool dark = colours.Background.lightnessF() < 0.5;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The count and the readout in the text colour, the statistics in theirs.
        const bool isStats = i > 0 && i + 1 < static_cast<qsizetype>(rects.size());
        painter.setPen(isStats ? (dark ? colours.Stats : colours.Stats.darker(130)) : colours.Text);
        const QRect& rect = rects[static_cast<size_t>(i)];
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(texts[i], Qt::ElideRight, rect.width()));
    }
}

QImage TPlotView::RenderImage(QSize size, const PlotRenderOptions& options) const {
    // The new image's pixels are uninitialised; Render's background fill gives each of them a
    // value.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    Render(painter, size, options);
    return image;
}

void TPlotView::changeEvent(QEvent* event) {
    // What was cached may have been drawn with the old colours or font. The layout memo needs no
    // reset, as it compares the font itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        cache_.Valid = false;
    QWidget::changeEvent(event);
}

void TPlotView::wheelEvent(QWheelEvent* event) {
    // One notch of a usual wheel is 120 units. A notch up scales the range by 0.8, two by 0.64,
    // and one down by 1.25. Ctrl zooms the y axis as well.
    const double steps = event->angleDelta().y() / 120.0;
    // A purely sideways scroll is left for the parent widget.
    if (steps == 0) {
        event->ignore();
        return;
    }
    ZoomAbout(event->position().toPoint(), std::pow(0.8, steps),
              event->modifiers().testFlag(Qt::ControlModifier));
    event->accept();
}

void TPlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    // Both corners start at the same point, so a release without a move gives a rectangle too
    // small to zoom.
    dragFrom_ = dragTo_ = event->position().toPoint();
}

void TPlotView::mouseMoveEvent(QMouseEvent* event) {
    const QRect area = PlotArea(size());
    const int x = event->position().toPoint().x();
    // The pointer's height does not matter: the readout also works above and below the plot, but
    // not in the side margins.
    SetHoverPixel(x >= area.left() && x <= area.right() ? std::optional(x) : std::nullopt);
    if (!dragging_)
        return;
    dragTo_ = event->position().toPoint();
    update();
}

void TPlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    dragTo_ = event->position().toPoint();
    ZoomToPixels(QRect(dragFrom_, dragTo_));
    // ZoomToPixels returns without a repaint when the rectangle is too small, and the dashed
    // rectangle still has to disappear.
    update();
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so no drag
// begins and the release that follows is ignored.
void TPlotView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        ResetZoom();
}

void TPlotView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        ResetZoom();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString LiveCountPrefix() {
    return QStringLiteral("測定中  データ数 ");
}

// The count has to come first and the statistics after it, because DrawHeader picks the colours by
// position.
QStringList TPlotView::HeaderTexts() const {
    QStringList texts{live_ ? LiveCountPrefix() + QString::number(ValueCount())
                            : QStringLiteral("データ数 %1").arg(ValueCount())};
    if (current_.HasStats) {
        texts << QStringLiteral("平均 ") + Number(current_.Mean)
              << QStringLiteral("標準偏差 ") + Number(current_.StdDev);
        // A finished run without a single finite value has no extent and shows dashes.
        const bool extent = current_.HasExtent;
        texts << QStringLiteral("最小 ") + (extent ? Number(current_.Lo) : QStringLiteral("-"))
              << QStringLiteral("最大 ") + (extent ? Number(current_.Hi) : QStringLiteral("-"))
              << QStringLiteral("ピーク間 ") +
                     (extent ? Number(current_.Hi - current_.Lo) : QStringLiteral("-"));
    }
    return texts;
}

// Wraps the texts with the same left edge, right edge and gap as LayOut, so the lines fall where
// the layout made room for them. The readout has a line of its own and is not among the texts, so
// moving the mouse does not rewrap the header.
std::vector<QRect> TPlotView::HeaderRects(QSize size, int captionHeight) const {
    const QFontMetrics metrics(font());
    const QRect area = PlotArea(size, captionHeight);
    const int line = metrics.height();
    std::vector<QRect> rects =
        FlowHeader(HeaderTexts(), metrics, area.left(), size.width() - 16, captionHeight + 4, line);
    // The readout's line, below the others.
    const int below = captionHeight + 4 + FlowHeight(rects, captionHeight + 4, line) + 2;
    rects.emplace_back(area.left(), below, std::max(size.width() - 16 - area.left(), 1), line);
    return rects;
}

// Finds the value whose number is nearest to the pointer. With 0 to 50 shown on 500 pixels and a
// step of 0.5, pixel 123 of the plot is x 12.3, which is 24.6 steps and so value 25, at index 24.
// The x shown is the pointer's, not the value's own.
QString TPlotView::ReadoutAt(int x) const {
    const std::span<const double> samples = current_.Samples;
    if (samples.empty())
        return {};
    const QRect area = PlotArea(size());
    const PlotRange range = VisibleRange();
    const double xValue =
        range.X0 + (range.X1 - range.X0) * (x - area.left()) / std::max(1, area.width());
    const double step = current_.Axis.Step > 0 ? current_.Axis.Step : 1.0;
    // Left of the first value or right of the last one, the nearest existing value is read.
    const double number =
        std::clamp(std::round(xValue / step), 1.0, static_cast<double>(samples.size()));
    const auto index = static_cast<size_t>(number) - 1;
    return QStringLiteral("x %1  番号 %2  値 %3")
        .arg(Number(xValue), QString::number(index + 1), Number(samples[index]));
}

void TPlotView::SetHoverPixel(std::optional<int> x) {
    // Moving straight up or down keeps the same column and costs no repaint.
    if (hoverPixel_ == x)
        return;
    hoverPixel_ = x;
    update();
}

void TPlotView::leaveEvent(QEvent*) {
    // No further move events come once the pointer is outside, so the readout has to be cleared
    // here.
    SetHoverPixel(std::nullopt);
}

QString TPlotView::StatsText() const {
    // Empty until a run has been ended or shown with its statistics.
    if (!current_.HasStats)
        return {};
    return QStringLiteral("平均 %1   標準偏差 %2")
        .arg(Number(current_.Mean), Number(current_.StdDev));
}
