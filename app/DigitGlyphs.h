// The ten digits laid out once for a font, to draw numbers that change often (a live count)
// without laying their text out anew each time.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QStaticText>
#include <QStringView>
#include <array>

class DigitGlyphs {
public:
    void Prepare(const QFont& font) {
        font_ = font;
        const QFontMetricsF metrics(font_);
        for (int digit = 0; digit < 10; ++digit) {
            const QString text(QChar(u'0' + digit));
            glyphs_[digit].setText(text);
            glyphs_[digit].setTextFormat(Qt::PlainText);
            glyphs_[digit].prepare(QTransform(), font_);
            advances_[digit] = metrics.horizontalAdvance(text);
        }
    }
    const QFont& Font() const { return font_; }
    // The width of `digits`, which hold only the digits 0 to 9.
    qreal Width(QStringView digits) const {
        qreal width = 0;
        for (const QChar c : digits)
            width += advances_[c.unicode() - u'0'];
        return width;
    }
    // Draws `digits` in the painter's pen, their text's top left at `at`.
    void Draw(QPainter& painter, QPointF at, QStringView digits) const {
        painter.setFont(font_);
        for (const QChar c : digits) {
            const int digit = c.unicode() - u'0';
            painter.drawStaticText(at, glyphs_[digit]);
            at.rx() += advances_[digit];
        }
    }

private:
    QFont font_;
    std::array<QStaticText, 10> glyphs_;
    std::array<qreal, 10> advances_{};
};
