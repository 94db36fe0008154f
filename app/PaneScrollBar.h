// The received-values pane's scroll bar. A run lists a line about ten times a second, and each
// line changes the bar's range and value; once the pane holds a few screenfuls the thumb moves
// by a whole pixel only every few lines, or not at all at its smallest. The bar is repainted
// only when what it shows changes: the thumb's place and size, its ends and its state. Its
// style puts a paint together from rows painted before, and a bar whose paint covers it whole is
// painted without the pane, its frame and the window beneath it painted first.
#pragma once

#include "app/BandedScrollBarStyle.h"

#include <QRect>
#include <QScrollBar>
#include <QStyle>

class TPaneScrollBar final : public QScrollBar {
public:
    explicit TPaneScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a paint of the bar depends on beyond its size, palette and hover.
    struct Look {
        QRect Rect, Thumb;
        QStyle::State State{};
        QStyle::SubControls Active{};
        bool AtMinimum = false, AtMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    TBandedScrollBarStyle* ownStyle_ = nullptr;
    Look painted_;
    bool hasPainted_ = false;
    bool checkPosted_ = false;
};
