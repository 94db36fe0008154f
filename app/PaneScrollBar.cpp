#include "app/PaneScrollBar.h"

#include <QMetaObject>
#include <QStyleOptionSlider>

TPaneScrollBar::TPaneScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent), ownStyle_(new TBandedScrollBarStyle()) {
    ownStyle_->setParent(this);
    setStyle(ownStyle_);
}

TPaneScrollBar::Look TPaneScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look look;
    look.Rect = option.rect;
    look.Thumb =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.State = option.state;
    look.Active = option.activeSubControls;
    look.AtMinimum = option.sliderPosition == option.minimum;
    look.AtMaximum = option.sliderPosition == option.maximum;
    return look;
}

void TPaneScrollBar::sliderChange(SliderChange change) {
    if (change == SliderOrientationChange || !hasPainted_) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A line changes the range and then the value: the bar is compared with what it shows once
    // both have changed, still before the window paints what the line changed.
    if (checkPosted_)
        return;
    checkPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            checkPosted_ = false;
            if (CurrentLook() == painted_)
                return;
            // The option of the bar's own paint, hovered or pressed parts aside: with one of
            // them the look differs from the last paint's and the whole bar is repainted.
            QStyleOptionSlider option;
            initStyleOption(&option);
            option.subControls = QStyle::SC_All;
            if (style() == ownStyle_)
                update(ownStyle_->RowsChangedBy(option, this));
            else
                update();
        },
        Qt::QueuedConnection);
}

void TPaneScrollBar::paintEvent(QPaintEvent* event) {
    painted_ = CurrentLook();
    hasPainted_ = true;
    QScrollBar::paintEvent(event);
    const bool opaque = style() == ownStyle_ && ownStyle_->PaintedOpaque();
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
        // What lies beneath a bar that no longer covers it is painted again.
        if (!opaque)
            update();
    }
}
