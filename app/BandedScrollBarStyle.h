// The style of the received-values pane's scroll bar: the application's own, painted in bands
// of a few rows, and put together from rows it has painted before while only the thumb moves.
// Qt's raster painter hands a gradient fill of more than about a hundred rows to its thread
// pool in pieces and waits for them; the pane's scroll bar, repainted as lines are listed
// during a run, would wake those threads each time. Drawn a band at a time, the same pixels are
// filled on the painting thread alone. A run moves or shortens the thumb with nearly every line
// at first: a whole paint of the bar costs as much as the rest of a live update together, while
// the bar beside the thumb, the thumb's ends and the row that fills its middle stay the same.
#pragma once

#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QRect>
#include <QRegion>

class QStyleOptionSlider;

class TBandedScrollBarStyle final : public QProxyStyle {
public:
    // Device pixel rows a band holds: Qt's painter keeps a fill of fewer than 96 rows on the
    // painting thread.
    static constexpr int kBandDeviceRows = 88;

    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

    // Whether the last scroll bar this style painted covered every pixel of its rectangle.
    bool PaintedOpaque() const { return paintedOpaque_; }
    // The part of the bar that a paint with `option` would change of the last paint: only rows
    // at the thumb's ends where nothing but the thumb moved, else the whole bar.
    QRegion RowsChangedBy(const QStyleOptionSlider& option, const QWidget* widget) const;

private:
    // What a paint of the bar depends on besides the thumb's place and length.
    struct Key {
        QRect Rect;
        QStyle::State State{};
        QStyle::SubControls Active{}, Shown{};
        qint64 Palette = 0;
        Qt::LayoutDirection Direction = Qt::LeftToRight;
        QPainter::RenderHints Hints{};
        bool AtMinimum = false, AtMaximum = false;
        bool ThumbAtTop = false, ThumbAtBottom = false;
        bool operator==(const Key&) const = default;
    };
    // Rows of a whole paint of the bar, and where in them the thumb's painting lies: its top
    // rows, the row repeated to fill its middle and its bottom rows, each at the same distance
    // from the thumb's ends in every paint with the same key.
    struct Rows {
        Key For;
        QImage Bar, Groove;
        int ThumbTop = 0, ThumbRows = 0; // the rows of the thumb's painting, in Bar
        int TopRows = 0, BottomRows = 0, Middle = 0;
        int AboveThumb = 0, BelowThumb = 0; // rows painted beyond the thumb's rectangle
        bool Composable = false, Opaque = false;
    };

    Key KeyOf(const QStyleOptionSlider& option, QPainter::RenderHints hints, const QWidget* widget,
              QRect& thumb) const;
    void PaintBanded(const QStyleOptionComplex* option, QPainter* painter,
                     const QWidget* widget) const;
    QImage PaintedImage(const QStyleOptionSlider& option, QPainter::RenderHints hints,
                        const QWidget* widget) const;
    Rows RowsOf(const Key& key, const QStyleOptionSlider& option, const QRect& thumb,
                const QWidget* widget) const;
    // The bar with its thumb at `thumb`, from rows painted before; null if they do not tell it.
    QImage Composed(const QRect& thumb) const;

    mutable Rows rows_;
    mutable QImage composed_;
    mutable bool paintedOpaque_ = false;
    mutable QRect paintedThumb_; // null unless the last paint followed the rows
};
