#include "app/BandedScrollBarStyle.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionComplex>
#include <algorithm>

void TBandedScrollBarStyle::drawComplexControl(ComplexControl control,
                                               const QStyleOptionComplex* option, QPainter* painter,
                                               const QWidget* widget) const {
    const QRect all = option->rect;
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    if (control != CC_ScrollBar || all.height() * ratio <= kBandDeviceRows) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each band is drawn whole into an image of its own height and then put in place: the
    // style sets clips of its own, so a band clipped on the shared painter would not stay a
    // band.
    const int rows = std::max(1, static_cast<int>(kBandDeviceRows / std::max(ratio, 1.0)));
    QImage band(QSize(all.width(), rows) * ratio, QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(ratio);
    for (int top = all.top(); top <= all.bottom(); top += rows) {
        band.fill(Qt::transparent);
        {
            QPainter bandPainter(&band);
            bandPainter.setRenderHints(painter->renderHints());
            bandPainter.translate(-all.left(), -top);
            QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        }
        painter->drawImage(QPoint(all.left(), top), band);
    }
}
