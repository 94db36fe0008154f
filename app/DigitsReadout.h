// The count's read-out paints its digits from layouts made once for its font: a QLabel lays
// its text out anew with each paint, and the count is repainted with every update of a run.
// The label keeps its text and everything else; only its paint is taken over, and only where
// the digits so drawn are the very pixels the label draws (checked once for each font, and
// left to the label otherwise).
#pragma once

#include "app/DigitGlyphs.h"

#include <QObject>

class QLabel;

class TDigitsReadout final : public QObject {
public:
    explicit TDigitsReadout(QLabel* label);

    // For tests: whether the label's font passed the check, so that its digits are drawn here.
    bool DrawsDigits();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The digits' layouts and advances for the label's font, and the check against the label's
    // own drawing; false where the label paints.
    bool Ready();
    // Where the label draws its text, and whether `text` is digits that fit in it.
    bool Drawable(const QString& text, QRect& box) const;
    void Draw(QPainter& painter, const QRect& box, const QString& text) const;
    bool SameAsLabel();

    QLabel* label_;
    bool prepared_ = false;
    bool same_ = false;
    DigitGlyphs digits_;
};
