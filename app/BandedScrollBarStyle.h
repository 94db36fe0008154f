// The style of the received-values pane's scroll bar: the application's own, painted in bands
// of a few rows. Qt's raster painter hands a gradient fill of more than about a hundred rows to
// its thread pool in pieces and waits for them; the pane's scroll bar, repainted as lines are
// listed during a run, would wake those threads each time. Drawn a band at a time, the same
// pixels are filled on the painting thread alone.
#pragma once

#include <QProxyStyle>

class TBandedScrollBarStyle final : public QProxyStyle {
public:
    // Device pixel rows a band holds: Qt's painter keeps a fill of fewer than 96 rows on the
    // painting thread.
    static constexpr int kBandDeviceRows = 88;

    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};
