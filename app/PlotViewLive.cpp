// The graph's live drawing: a run in progress is drawn once into a picture, and each redraw
// adds only the new segments and the header, at a bounded rate.
#include "app/PlotView.h"
#include "app/PlotViewSteps.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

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
        lastLiveRegion_ = changed;
        if (!changed.isEmpty())
            update(changed);
        return;
    }
    // A new extent or way of drawing: the picture is drawn whole again, and the screen, which
    // shows the last one, gets the parts that differ from it.
    const qreal ratio = devicePixelRatioF();
    if (live_ && cache_.Valid && isVisible() && cache_.Image.size() == size() * ratio &&
        cache_.Image.devicePixelRatio() == ratio) {
        std::swap(cache_.Image, shown_);
        RenderCache();
        if (cache_.Valid) {
            const QRegion changed = ChangedTiles(shown_, cache_.Image);
            lastLiveRegion_ = changed;
            if (!changed.isEmpty())
                update(changed);
            return;
        }
    }
    lastLiveRegion_ = rect();
    update();
}

QRegion ChangedTiles(const QImage& before, const QImage& after) {
    if (before.size() != after.size() || before.format() != after.format() ||
        before.devicePixelRatio() != after.devicePixelRatio())
        return QRect(QPoint(0, 0), after.deviceIndependentSize().toSize());
    // Tiles of 32 × 8 pixels: few rectangles for the screen, and few pixels sent in vain.
    constexpr int Wide = 32, High = 8;
    const int width = after.width(), height = after.height();
    const int bytes = after.depth() / 8;
    const qreal ratio = after.devicePixelRatio();
    std::vector<QRect> rects;
    std::vector<char> changed(static_cast<size_t>((width + Wide - 1) / Wide));
    for (int top = 0; top < height; top += High) {
        const int rows = std::min(High, height - top);
        std::fill(changed.begin(), changed.end(), 0);
        for (int y = top; y < top + rows; ++y) {
            const uchar* a = before.constScanLine(y);
            const uchar* b = after.constScanLine(y);
            for (size_t t = 0; t < changed.size(); ++t) {
                const int x = static_cast<int>(t) * Wide;
                const int w = std::min(Wide, width - x);
                if (!changed[t] && std::memcmp(a + x * bytes, b + x * bytes, w * bytes) != 0)
                    changed[t] = 1;
            }
        }
        for (size_t t = 0; t < changed.size();) {
            if (!changed[t]) {
                ++t;
                continue;
            }
            const size_t first = t;
            while (t < changed.size() && changed[t])
                ++t;
            const int x0 = static_cast<int>(first) * Wide;
            const int x1 = std::min(static_cast<int>(t) * Wide, width);
            // In the widget's pixels, outwards.
            const int left = static_cast<int>(std::floor(x0 / ratio));
            const int right = static_cast<int>(std::ceil(x1 / ratio));
            const int up = static_cast<int>(std::floor(top / ratio));
            const int down = static_cast<int>(std::ceil((top + rows) / ratio));
            rects.emplace_back(left, up, right - left, down - up);
        }
    }
    QRegion region;
    if (ratio == 1)
        region.setRects(rects.data(), static_cast<int>(rects.size()));
    else
        for (const QRect& r : rects)
            region += r;
    return region;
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
    cache_.Count = QString::number(cache_.Drawn);
    cache_.Readout = hoverPixel_.has_value();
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
    // The frame goes over the trace, as in a whole drawing, where the new segments reach it.
    if (!changed.isEmpty() && !area.adjusted(1, 1, -1, -1).contains(changed)) {
        painter.setPen(colours.Frame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
    QRegion header;
    if (const std::optional<QRegion> digits = UpdateCount(painter, colours)) {
        header = *digits;
    } else {
        // The count above the plot, and the readout's line below it.
        for (const QRect& line : HeaderRects(size(), 0)) {
            painter.fillRect(line, colours.Background);
            header += line & rect();
        }
        DrawHeader(painter, colours, size(), 0);
        cache_.Readout = hoverPixel_.has_value();
    }
    cache_.Drawn = count;
    cache_.Count = QString::number(count);
    // The new segments and the header, not the rectangle that holds both, so that the screen
    // gets only these pixels.
    return QRegion(changed & rect()) + header;
}

std::optional<QRegion> TPlotView::UpdateCount(QPainter& painter, const PlotColours& colours) {
    // Only the count is in the header, and the readout's line is empty and stays so.
    if (!live_ || current_.HasStats || hoverPixel_ || cache_.Readout || cache_.Count.isEmpty())
        return std::nullopt;
    const int left = cache_.Area.left();
    if (!CountDigitsReady(colours))
        return std::nullopt;
    const QString digits = QString::number(ValueCount());
    // The whole text fits on its line, so that the header's drawing shows it uncut.
    const qreal width = countDigits_.PrefixAdvance + countDigits_.Glyphs.Width(digits);
    if (left + width + 3 > size().width() - 16)
        return std::nullopt;
    return QRegion(DrawCountDigits(painter, cache_.Count, digits, left, 4, colours) & rect());
}

QRect TPlotView::DrawCountDigits(QPainter& painter, const QString& from, const QString& to,
                                 int left, int top, const PlotColours& colours) const {
    const CountDigits& count = countDigits_;
    qsizetype same = 0;
    while (same < from.size() && same < to.size() && from[same] == to[same])
        ++same;
    if (same == from.size() && same == to.size())
        return {};
    const qreal x = left + count.PrefixAdvance + count.Glyphs.Width(QStringView(to).first(same));
    const auto end = [&](const QString& digits) {
        return x + count.Glyphs.Width(QStringView(digits).sliced(same));
    };
    const int fromX = static_cast<int>(std::floor(x));
    const int toX = static_cast<int>(std::ceil(std::max(end(from), end(to)))) + 2;
    const QRect changed(fromX, top, toX - fromX, QFontMetrics(count.Glyphs.Font()).height());
    painter.fillRect(changed, colours.Background);
    painter.setPen(colours.Text);
    count.Glyphs.Draw(painter, QPointF(x, top), QStringView(to).sliced(same));
    return changed;
}

bool TPlotView::CountDigitsReady(const PlotColours& colours) {
    CountDigits& count = countDigits_;
    if (count.Prepared && count.Glyphs.Font() == font() && count.Text == colours.Text &&
        count.Background == colours.Background)
        return count.Same;
    count.Prepared = true;
    count.Glyphs.Prepare(font());
    count.Text = colours.Text;
    count.Background = colours.Background;
    count.PrefixAdvance = QFontMetricsF(font()).horizontalAdvance(LiveCountPrefix());
    // The header's own drawing of the new count against the old one's with the new digits
    // drawn over it, for counts that change a last digit, several digits and the length; the
    // header begins at a whole pixel, wherever the plot's left edge puts it.
    const int left = 10;
    const QFontMetrics metrics(count.Glyphs.Font());
    const int line = metrics.height();
    const auto header = [&](QPainter& painter, const QString& digits) {
        const QString text = LiveCountPrefix() + digits;
        painter.drawText(QRect(left, 4, metrics.horizontalAdvance(text) + 1, line),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    const QSize size(left + metrics.horizontalAdvance(LiveCountPrefix() + "00000000") + 16,
                     line + 8);
    const qreal ratio = devicePixelRatioF();
    count.Same = true;
    for (const auto& [from, to] : {std::pair{"1", "2"},
                                   {"9", "10"},
                                   {"12", "13"},
                                   {"99", "100"},
                                   {"1234", "1244"},
                                   {"1999", "2000"},
                                   {"40587", "40596"},
                                   {"99999", "100000"},
                                   {"8", "9"},
                                   {"306", "317"}}) {
        QImage whole(size * ratio, QImage::Format_ARGB32_Premultiplied);
        whole.setDevicePixelRatio(ratio);
        whole.fill(colours.Background);
        QImage drawn = whole;
        {
            QPainter painter(&whole);
            painter.setFont(count.Glyphs.Font());
            painter.setPen(colours.Text);
            header(painter, QString::fromLatin1(to));
        }
        {
            QPainter painter(&drawn);
            painter.setFont(count.Glyphs.Font());
            painter.setPen(colours.Text);
            header(painter, QString::fromLatin1(from));
            DrawCountDigits(painter, QString::fromLatin1(from), QString::fromLatin1(to), left, 4,
                            colours);
        }
        if (whole != drawn) {
            count.Same = false;
            break;
        }
    }
    return count.Same;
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
    // Each rectangle of the paint on its own: a live redraw's few small ones, far apart, would
    // otherwise be copied through the clip of the rectangle that holds them all. With a
    // fractional scale the rectangles' edges would fall between pixels: there the whole.
    const qreal ratio = cache_.Image.devicePixelRatio();
    const QRegion whole(event->rect());
    for (const QRect& part : ratio == 1 ? event->region() : whole)
        painter.drawImage(part, cache_.Image,
                          QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
}
