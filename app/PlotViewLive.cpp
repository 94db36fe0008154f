// The graph's live drawing: a run in progress is drawn once into a picture, and each redraw
// adds only the new segments and the header, at a bounded rate.
#include "app/PlotView.h"
#include "app/PlotViewSteps.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

using namespace plot_view;

void TPlotView::SetClock(std::function<RedrawThrottle::Clock::time_point()> clock) {
    clock_ = std::move(clock);
}

void TPlotView::RedrawSoon() {
    // New values are drawn at once where the gap since the last drawing has passed, in the
    // same pass as the main window's update that brings them. Within the gap they wait for the
    // next values after it, which come with the next update; the timer draws them only where
    // none come (at most RedrawThrottle::Lateness after the gap), so that it adds no waking of
    // its own while a run goes on.
    const std::chrono::milliseconds delay = throttle_.DelayFrom(clock_());
    if (delay.count() == 0) {
        redrawTimer_.stop();
        RedrawNow();
        return;
    }
    if (!redrawTimer_.isActive())
        redrawTimer_.start(delay + RedrawThrottle::Lateness);
}

void TPlotView::RedrawNow() {
    throttle_.Drawn(clock_());
    // During a run only the new segments and the count are drawn and sent to the screen.
    if (CacheHolds() && isVisible()) {
        const QRegion changed = ExtendCache();
        if (!changed.isEmpty())
            update(changed);
        return;
    }
    update();
}

bool TPlotView::LiveMode(const Layout& layout, bool& columns, bool& dots) const {
    if (!live_ || dragging_ || IsZoomed() || current_.HasStats)
        return false;
    const PlotRange range = VisibleRange();
    const auto [first, last] =
        VisibleNumbers(ValueCount(), UsableStep(current_.Axis.Step), range.X0, range.X1);
    const qsizetype shown = last - first + 1;
    if (shown <= 0 || first != 1)
        return false;
    const int width = layout.Area.width();
    columns = shown > width;
    dots = !columns && shown * 6 <= width;
    return true;
}

bool TPlotView::CacheHolds() const {
    if (!cache_.Valid || cache_.Drawn == 0 || ValueCount() < cache_.Drawn)
        return false;
    const qreal ratio = devicePixelRatioF();
    if (cache_.Image.size() != size() * ratio || cache_.Image.devicePixelRatio() != ratio ||
        VisibleRange() != cache_.Range)
        return false;
    const Layout layout = LayOut(size(), 0);
    bool columns = false, dots = false;
    return layout.Area == cache_.Area && LiveMode(layout, columns, dots) &&
           columns == cache_.Columns && dots == cache_.Dots;
}

void TPlotView::RenderCache() {
    ++fullRenders_;
    const qreal ratio = devicePixelRatioF();
    if (cache_.Image.size() != size() * ratio)
        cache_.Image = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    cache_.Image.setDevicePixelRatio(ratio);
    {
        QPainter painter(&cache_.Image);
        Render(painter, size());
    }
    const Layout layout = LayOut(size(), 0);
    cache_.Range = VisibleRange();
    cache_.Area = layout.Area;
    cache_.Valid = LiveMode(layout, cache_.Columns, cache_.Dots);
    cache_.Drawn = ValueCount();
    cache_.LastFinite = 0;
    for (qsizetype n = cache_.Drawn; n >= 1; --n)
        if (std::isfinite(current_.Samples[n - 1])) {
            cache_.LastFinite = n;
            break;
        }
}

QRegion TPlotView::ExtendCache() {
    const qsizetype count = ValueCount();
    const QRect area = cache_.Area;
    const PlotRange& range = cache_.Range;
    const double step = UsableStep(current_.Axis.Step);
    const double sx = area.width() / (range.X1 - range.X0);
    const double sy = area.height() / (range.Y1 - range.Y0);
    auto px = [&](double x) {
        return std::clamp(area.left() + (x - range.X0) * sx, -PixelLimit, PixelLimit);
    };
    auto py = [&](double y) {
        return std::clamp(area.top() + (range.Y1 - y) * sy, -PixelLimit, PixelLimit);
    };
    auto column = [&](qsizetype n) {
        return std::min(static_cast<int>((static_cast<double>(n) * step - range.X0) *
                                         (area.width() / (range.X1 - range.X0))),
                        area.width() - 1);
    };
    const PlotColours colours = PlotColours::FromPalette(palette());
    QPainter painter(&cache_.Image);
    QRect changed;
    painter.save();
    painter.setClipRect(area);
    // As Render draws them: a bar a pixel column from the lowest to the highest value, joined
    // to the column before; or the line through the values, with a dot on each when there is
    // room. A bar for each new value and the last one before it is the same union of pixels.
    const double top = area.top() - 1.0, bottom = area.bottom() + 1.0;
    if (cache_.Columns) {
        for (qsizetype n = cache_.Drawn + 1; n <= count; ++n) {
            const double value = current_.Samples[n - 1];
            const double x = static_cast<double>(n) * step;
            if (!std::isfinite(value) || x < range.X0 || x > range.X1)
                continue;
            const int c = column(n);
            double lo = value, hi = value;
            if (cache_.LastFinite > 0 && c - column(cache_.LastFinite) <= 1) {
                lo = std::min(lo, current_.Samples[cache_.LastFinite - 1]);
                hi = std::max(hi, current_.Samples[cache_.LastFinite - 1]);
            }
            cache_.LastFinite = n;
            const int yTop = static_cast<int>(std::floor(std::clamp(py(hi), top, bottom)));
            const int yBottom = static_cast<int>(std::floor(std::clamp(py(lo), top, bottom)));
            const QRect bar(area.left() + c, yTop, 1, yBottom - yTop + 1);
            painter.fillRect(bar, colours.Series);
            changed |= bar;
        }
    } else {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(colours.Series, 1.2));
        painter.setBrush(colours.Series);
        for (qsizetype n = cache_.Drawn + 1; n <= count; ++n) {
            const double value = current_.Samples[n - 1];
            if (!std::isfinite(value))
                continue;
            const QPointF point(px(static_cast<double>(n) * step), py(value));
            QRectF dirty(point - QPointF(3, 3), point + QPointF(3, 3));
            if (cache_.LastFinite > 0) {
                const QPointF from(px(static_cast<double>(cache_.LastFinite) * step),
                                   py(current_.Samples[cache_.LastFinite - 1]));
                painter.drawLine(from, point);
                dirty |= QRectF(from, point).normalized().adjusted(-2, -2, 2, 2);
            }
            if (cache_.Dots)
                painter.drawEllipse(point, 2.0, 2.0);
            cache_.LastFinite = n;
            changed |= dirty.toAlignedRect();
        }
    }
    painter.restore();
    // The frame goes over the trace, as in a whole drawing.
    painter.setPen(colours.Frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    // The count above the plot, and the readout's line below it.
    QRegion header;
    for (const QRect& line : HeaderRects(size(), 0)) {
        painter.fillRect(line, colours.Background);
        header += line & rect();
    }
    DrawHeader(painter, colours, size(), 0);
    cache_.Drawn = count;
    // The new segments and the header, not the rectangle that holds both, so that the screen
    // gets only these pixels.
    return QRegion(changed & rect()) + header;
}

void TPlotView::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    QPainter painter(this);
    if (!live_) {
        cache_.Valid = false;
        Render(painter, size());
        return;
    }
    // A run in progress is drawn into a picture that later paints add to. A paint draws every
    // value come so far: what a redraw still waits for is done (new segments outside this
    // paint's area are asked for here).
    if (CacheHolds()) {
        if (cache_.Drawn < ValueCount()) {
            const QRegion rest = ExtendCache().subtracted(event->region());
            if (!rest.isEmpty())
                update(rest);
        }
    } else {
        RenderCache();
    }
    redrawTimer_.stop();
    painter.drawImage(event->rect(), cache_.Image,
                      QRectF(QPointF(event->rect().topLeft()) * cache_.Image.devicePixelRatio(),
                             QSizeF(event->rect().size()) * cache_.Image.devicePixelRatio()));
}
