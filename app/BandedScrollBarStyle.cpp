/*
 * Paints a vertical scroll bar from cached pixel rows where it can, and through the base style in
 * short bands where it can't. A paint with a new key renders the bar with and without its thumb,
 * and comparing the two images tells which rows belong to the thumb. Later paints with the same
 * key copy those rows to the thumb's new place. The mutable members carry this state between const
 * calls: the cached rows, a reused output image, and what the last paint covered. RowsChangedBy
 * relies on that last paint, so it must be asked before the next one.
 */
#include "app/BandedScrollBarStyle.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The images compared have four bytes a pixel, so a scan line holds no padding bytes that could
// differ by chance.
bool SameRow(const QImage& image, int row, int other) {
    return std::memcmp(image.constScanLine(row), image.constScanLine(other),
                       static_cast<size_t>(image.bytesPerLine())) == 0;
}

bool SameRow(const QImage& image, const QImage& other, int row) {
    return std::memcmp(image.constScanLine(row), other.constScanLine(row),
                       static_cast<size_t>(image.bytesPerLine())) == 0;
}

// Reads the alpha byte of each 32-bit pixel. RowsOf calls it before the conversion to RGB32, while
// that byte still tells what the style covered.
bool Opaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* pixel = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(pixel[x]) != 255)
                return false;
    }
    return true;
}

} // namespace

void TBandedScrollBarStyle::drawComplexControl(ComplexControl control,
                                               const QStyleOptionComplex* option, QPainter* painter,
                                               const QWidget* widget) const {
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Cleared first, so that each path that leaves through PaintBanded reports a bar that is not
    // opaque and has no known thumb; RowsChangedBy then answers with the whole bar.
    paintedOpaque_ = false;
    paintedThumb_ = QRect();
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    // Cached rows are copied pixel for pixel, which holds only at a ratio of 1 and with a painter
    // that does no more than translate.
    if (bar == nullptr || bar->orientation != Qt::Vertical || ratio != 1.0 ||
        painter->transform().type() > QTransform::TxTranslate || bar->rect.isEmpty()) {
        PaintBanded(option, painter, widget);
        return;
    }
    QRect thumb;
    const Key key = KeyOf(*bar, painter->renderHints(), widget, thumb);
    // The rows are rebuilt only when the key changes. If they turn out not composable, they stay
    // cached all the same, and further paints with this key go to PaintBanded without a second
    // analysis.
    if (!(rows_.For == key)) {
        rows_ = RowsOf(key, *bar, thumb, widget);
        painter->drawImage(bar->rect.topLeft(), rows_.Bar);
        // Only a bar that is put together paints the same way each time: one painted whole
        // by the style is not known to cover its rectangle at every place of its thumb.
        paintedOpaque_ = rows_.Opaque && rows_.Composable;
        paintedThumb_ = rows_.Composable ? thumb : QRect();
        return;
    }
    const QImage composed = rows_.Composable ? Composed(thumb) : QImage();
    if (composed.isNull()) {
        PaintBanded(option, painter, widget);
        return;
    }
    painter->drawImage(bar->rect.topLeft(), composed);
    paintedOpaque_ = rows_.Opaque;
    paintedThumb_ = thumb;
}

TBandedScrollBarStyle::Key TBandedScrollBarStyle::KeyOf(const QStyleOptionSlider& bar,
                                                        QPainter::RenderHints hints,
                                                        const QWidget* widget, QRect& thumb) const {
    // The thumb is handed back apart from the key, since its place may change while the key stays
    // equal. The four flags at the end do change the key when the thumb reaches or leaves an end,
    // where a style may draw it or the bar differently.
    thumb = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarSlider, widget);
    const QRect groove = subControlRect(CC_ScrollBar, &bar, SC_ScrollBarGroove, widget);
    return Key{bar.rect,
               bar.state,
               bar.activeSubControls,
               bar.subControls,
               bar.palette.cacheKey(),
               bar.direction,
               hints,
               bar.sliderPosition == bar.minimum,
               bar.sliderPosition == bar.maximum,
               thumb.top() <= groove.top(),
               thumb.bottom() >= groove.bottom()};
}

QRegion TBandedScrollBarStyle::RowsChangedBy(const QStyleOptionSlider& option,
                                             const QWidget* widget) const {
    if (paintedThumb_.isNull() || option.orientation != Qt::Vertical)
        return option.rect;
    QRect thumb;
    // No painter is at hand here, so the cached hints stand in and the comparison rests on the
    // other fields.
    if (!(KeyOf(option, rows_.For.Hints, widget, thumb) == rows_.For))
        return option.rect;
    // Between two paints with the same look only the rows of the thumb's ends change: the rows
    // of its middle and of the groove beside it are the same rows.
    const Rows& rows = rows_;
    // With the old thumb top at 20, the new one at 25, AboveThumb 1 and TopRows 4, the tops are 19
    // and 24 and the strip covers rows 19 to 27: the old top rows, the row uncovered between them
    // and the new top rows.
    const int oldTop = paintedThumb_.top() - rows.AboveThumb;
    const int newTop = thumb.top() - rows.AboveThumb;
    const int oldBottom = paintedThumb_.bottom() + rows.BelowThumb;
    const int newBottom = thumb.bottom() + rows.BelowThumb;
    const int left = option.rect.left(), width = option.rect.width();
    QRegion changed(
        QRect(left, std::min(oldTop, newTop), width, std::abs(oldTop - newTop) + rows.TopRows));
    // The bottom rows lie above the end row, hence the step back by BottomRows - 1: ends at 60 and
    // 65 with BottomRows 4 give rows 57 to 65.
    changed += QRect(left, std::min(oldBottom, newBottom) - rows.BottomRows + 1, width,
                     std::abs(oldBottom - newBottom) + rows.BottomRows);
    return changed & option.rect;
}

void TBandedScrollBarStyle::PaintBanded(const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
    const QRect all = option->rect;
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    if (all.height() * ratio <= kBandDeviceRows) {
        QProxyStyle::drawComplexControl(CC_ScrollBar, option, painter, widget);
        return;
    }
    // Each band is drawn whole into an image of its own height and then put in place: the
    // style sets clips of its own, so a band clipped on the shared painter would not stay a
    // band.
    const int rows = std::max(1, static_cast<int>(kBandDeviceRows / std::max(ratio, 1.0)));
    QImage band(QSize(all.width(), rows) * ratio, QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(ratio);
    // A bar of 200 rows at ratio 1 takes bands at 0, 88 and 176. Each is cleared first, or the
    // band before would show through wherever the style paints nothing.
    for (int top = all.top(); top <= all.bottom(); top += rows) {
        band.fill(Qt::transparent);
        {
            // The inner block ends this painter before the band is drawn and filled again.
            QPainter bandPainter(&band);
            bandPainter.setRenderHints(painter->renderHints());
            bandPainter.translate(-all.left(), -top);
            QProxyStyle::drawComplexControl(CC_ScrollBar, option, &bandPainter, widget);
        }
        painter->drawImage(QPoint(all.left(), top), band);
    }
}

QImage TBandedScrollBarStyle::PaintedImage(const QStyleOptionSlider& option,
                                           QPainter::RenderHints hints,
                                           const QWidget* widget) const {
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(hints);
    painter.translate(-option.rect.topLeft());
    PaintBanded(&option, &painter, widget);
    return image;
}

TBandedScrollBarStyle::Rows TBandedScrollBarStyle::RowsOf(const Key& key,
                                                          const QStyleOptionSlider& option,
                                                          const QRect& thumb,
                                                          const QWidget* widget) const {
    Rows rows;
    rows.For = key;
    rows.Bar = PaintedImage(option, key.Hints, widget);
    // The same bar without its thumb: rows where the two images differ are the ones the thumb's
    // painting touches, including a shadow or border outside its rectangle.
    QStyleOptionSlider bare = option;
    bare.subControls &= ~SC_ScrollBarSlider;
    rows.Groove = PaintedImage(bare, key.Hints, widget);
    rows.Opaque = Opaque(rows.Bar) && Opaque(rows.Groove);
    // The rows the thumb's painting changes must hold its whole rectangle, and the rows
    // between its ends must all be the same.
    int first = -1, last = -1;
    for (int y = 0; y < rows.Bar.height(); ++y) {
        if (!SameRow(rows.Bar, rows.Groove, y)) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    const int top = thumb.top() - option.rect.top(), bottom = thumb.bottom() - option.rect.top();
    // Leaves Composable false when the thumb changed no row or the changed rows do not span its
    // rectangle.
    if (first < 0 || first > top || last < bottom)
        return rows;
    // For a thumb at rows 20 to 59 whose painting differs from 19 to 60, the height is 42,
    // AboveThumb and BelowThumb are 1 and Middle is row 40. Both walks below stop at Middle at the
    // latest, so at least one middle row remains.
    const int height = last - first + 1;
    rows.ThumbTop = first;
    rows.ThumbRows = height;
    rows.AboveThumb = top - first;
    rows.BelowThumb = last - bottom;
    rows.Middle = first + height / 2;
    while (rows.TopRows < height && !SameRow(rows.Bar, first + rows.TopRows, rows.Middle))
        ++rows.TopRows;
    while (rows.BottomRows < height && !SameRow(rows.Bar, last - rows.BottomRows, rows.Middle))
        ++rows.BottomRows;
    for (int y = first + rows.TopRows; y <= last - rows.BottomRows; ++y)
        if (!SameRow(rows.Bar, y, rows.Middle))
            return rows;
    rows.Composable = true;
    if (rows.Opaque) {
        // Drawn without blending, to the same pixels.
        rows.Bar = rows.Bar.convertToFormat(QImage::Format_RGB32);
        rows.Groove = rows.Groove.convertToFormat(QImage::Format_RGB32);
    }
    return rows;
}

// Builds the bar row by row from the cached images and gives null when a needed row was never
// painted. Both images and composed_ must share size and format, as one stride serves all three.
QImage TBandedScrollBarStyle::Composed(const QRect& thumb) const {
    const Rows& rows = rows_;
    const int first = thumb.top() - rows.For.Rect.top() - rows.AboveThumb;
    const int last = thumb.bottom() - rows.For.Rect.top() + rows.BelowThumb;
    const int height = last - first + 1;
    // A thumb too short for both its ends can't be put together from them.
    if (first < 0 || last >= rows.Bar.height() || height < rows.TopRows + rows.BottomRows)
        return {};
    if (composed_.size() != rows.Groove.size() || composed_.format() != rows.Groove.format())
        composed_ = QImage(rows.Groove.size(), rows.Groove.format());
    // Rows by address: the bar is repainted with nearly every line of a run.
    const qsizetype stride = composed_.bytesPerLine();
    const auto rowBytes = static_cast<size_t>(stride);
    // bits() detaches a shared image. The caller drops its copy after drawing, so the buffer can
    // normally be written again without copying.
    uchar* out = composed_.bits();
    const uchar* bar = rows.Bar.constBits();
    const uchar* groove = rows.Groove.constBits();
    const auto same = [&](const uchar* a, const uchar* b) {
        return std::memcmp(a, b, rowBytes) == 0;
    };
    for (int y = 0; y < composed_.height(); ++y) {
        const int i = y - first;
        const uchar* grooveRow = groove + y * stride;
        const uchar* from = nullptr;
        int row = rows.Middle;
        if (i < 0 || i >= height) {
            from = grooveRow;
        } else if (i < rows.TopRows) {
            row = rows.ThumbTop + i;
        } else if (i >= height - rows.BottomRows) {
            // Counted from the bottom, so the end keeps its look at any length: with ThumbTop 19,
            // ThumbRows 42 and a new height of 30, the last row (i = 29) takes row 60.
            row = rows.ThumbTop + rows.ThumbRows - (height - i);
        } else if (!same(grooveRow, groove + row * stride) && y >= rows.ThumbTop + rows.TopRows &&
                   y < rows.ThumbTop + rows.ThumbRows - rows.BottomRows) {
            row = y; // the middle of the thumb painted before over this very row
        }
        if (from == nullptr) {
            // A row of the thumb is the one painted before only over the same row of the
            // groove: the groove's rows differ near its ends.
            if (!same(grooveRow, groove + row * stride))
                return {};
            // The row comes from the bar with its thumb, and the test above has shown that the
            // groove under it matches.
            from = bar + row * stride;
        }
        std::memcpy(out + y * stride, from, rowBytes);
    }
    return composed_;
}
