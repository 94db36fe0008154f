#include "app/PaneScrollBar.h"

#include <QMetaObject>
#include <QStyleOptionSlider>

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
            if (CurrentLook() != painted_)
                update();
        },
        Qt::QueuedConnection);
}

void TPaneScrollBar::paintEvent(QPaintEvent* event) {
    painted_ = CurrentLook();
    hasPainted_ = true;
    QScrollBar::paintEvent(event);
}
