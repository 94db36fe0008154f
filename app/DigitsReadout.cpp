/*
 * Takes over a label's paint event when its text is a short run of digits that this code can draw
 * identically. The filter asks Ready, which prepares the glyphs for the label's current font and
 * runs SameAsLabel on them once, then Drawable, which gives the box, and last Draw. Text that
 * fails one of these steps is left to the label's own painting. The glyphs must be prepared before
 * Drawable measures or Draw paints with them.
 */
#include "app/DigitsReadout.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// The label is also the QObject parent, so this filter is destroyed with it.
TDigitsReadout::TDigitsReadout(QLabel* label) : QObject(label), label_(label) {
    label->installEventFilter(this);
}

bool TDigitsReadout::DrawsDigits() {
    return Ready();
}

bool TDigitsReadout::Drawable(const QString& text, QRect& box) const {
    if (text.isEmpty() || text.size() > 9 || !label_->isEnabled() || label_->frameWidth() != 0 ||
        label_->wordWrap() || label_->indent() > 0 || label_->textFormat() == Qt::RichText ||
        label_->alignment() != (Qt::AlignLeft | Qt::AlignTop) ||
        label_->layoutDirection() != Qt::LeftToRight || !label_->pixmap().isNull())
        return false;
    // DigitGlyphs indexes its arrays by the character minus '0' without a check, so a sign, space
    // or point must be refused before Width is called.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    const qreal width = digits_.Width(text);
    const int margin = label_->margin();
    box = label_->contentsRect().adjusted(margin, margin, -margin, -margin);
    // Text that does not fit is clipped by the label's drawing.
    return width <= box.width() && QFontMetricsF(digits_.Font()).height() <= box.height();
}

void TDigitsReadout::Draw(QPainter& painter, const QRect& box, const QString& text) const {
    QStyleOption option;
    option.initFrom(label_);
    painter.setPen(option.palette.color(label_->foregroundRole()));
    digits_.Draw(painter, box.topLeft(), text);
}

bool TDigitsReadout::Ready() {
    if (prepared_ && digits_.Font() == label_->font())
        return same_;
    prepared_ = true;
    digits_.Prepare(label_->font());
    same_ = SameAsLabel();
    return same_;
}

bool TDigitsReadout::SameAsLabel() {
    // The label's drawing of plain text, as its paint event makes it, against these digits.
    const qreal ratio = label_->devicePixelRatioF();
    for (const char* sample : {"0123456789", "9876543210", "1111", "70474", "99990", "8"}) {
        const QString text = QString::fromLatin1(sample);
        QRect box;
        if (!Drawable(text, box)) {
            // Wider than the box: only what fits matters.
            if (text.size() > 5 || !label_->isEnabled())
                continue;
            return false;
        }
        // The images are sized in device pixels: a 100 by 20 label at ratio 1.5 gives 150 by 30.
        QImage own(label_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        own.setDevicePixelRatio(ratio);
        QImage label = own;
        // A new QImage holds undefined pixels, so both are cleared before they are drawn on and
        // compared.
        own.fill(Qt::transparent);
        label.fill(Qt::transparent);
        {
            QPainter painter(&own);
            Draw(painter, box, text);
        }
        {
            QPainter painter(&label);
            painter.setFont(digits_.Font());
            QStyleOption option;
            option.initFrom(label_);
            label_->style()->drawItemText(&painter, box, Qt::AlignLeft | Qt::AlignTop,
                                          option.palette, true, text, label_->foregroundRole());
        }
        if (own != label)
            return false;
    }
    return true;
}

bool TDigitsReadout::eventFilter(QObject* watched, QEvent* event) {
    if (watched != label_ || event->type() != QEvent::Paint)
        return false;
    const QString text = label_->text();
    QRect box;
    if (text.isEmpty() || !Ready() || !Drawable(text, box))
        return false;
    QPainter painter(label_);
    Draw(painter, box, text);
    // True ends the event here, so the label does not paint its text as well.
    return true;
}
