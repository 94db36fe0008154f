#include "platform/widgets/SpinEdit.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>
#include <limits>

namespace {

constexpr int kUnlimitedLength = 32767; // QLineEdit's own maximum
// What QLineEdit keeps free beside its text: a margin of 2 pixels each side and the cursor.
constexpr int kLineEditSpare = 2 + 2 + 1;
// The widest text the boxes hold: five digits ("-99" is narrower).
const QString kWidestText = QStringLiteral("99999");

} // namespace

int SpinEditTextValue(const QString& text, int fallback) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    const bool plainInteger =
        ok && !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
    if (!plainInteger || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(value);
}

int StretchToFit(const QFont& font, const QString& text, int room) {
    constexpr int widest = 100;
    constexpr int narrowest = 50;
    constexpr int step = 5;
    const auto fits = [&](int stretch) {
        QFont stretched = font;
        stretched.setStretch(stretch);
        return QFontMetrics(stretched).horizontalAdvance(text) <= room;
    };
    QFont plain = font;
    plain.setStretch(widest);
    const int natural = QFontMetrics(plain).horizontalAdvance(text);
    if (natural <= room)
        return widest;
    // The width shrinks about in proportion to the stretch: from the stretch that this puts
    // first, up while the next wider one fits too, or down until one fits.
    int stretch =
        std::clamp(widest * std::max(room, 0) / natural / step * step, narrowest, widest - step);
    if (fits(stretch)) {
        while (stretch + step < widest && fits(stretch + step))
            stretch += step;
        return stretch;
    }
    while (stretch > narrowest) {
        stretch -= step;
        if (fits(stretch))
            break;
    }
    return stretch;
}

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    lineEdit()->setMaxLength(kUnlimitedLength);
    lineEdit()->setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::Change);
}

int TSpinEdit::Value() const {
    return SpinEditTextValue(Text(), minValue_);
}

void TSpinEdit::SetValue(int value) {
    const QString text = QString::number(Clamped(value));
    if (text != Text())
        lineEdit()->setText(text);
}

QString TSpinEdit::Text() const {
    return lineEdit()->text();
}

void TSpinEdit::SetText(const QString& text) {
    if (text != Text())
        lineEdit()->setText(text);
}

void TSpinEdit::SetMaxLength(int length) {
    maxLength_ = length;
    lineEdit()->setMaxLength(length > 0 ? length : kUnlimitedLength);
}

void TSpinEdit::stepBy(int steps) {
    SetValue(Value() + steps);
    selectAll();
}

QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const {
    // Only digits and signs can be typed; whether they make a number is decided on reading.
    for (const QChar c : input)
        if (!c.isDigit() && c != u'-' && c != u'+')
            return QValidator::Invalid;
    // Never "acceptable": the base class then leaves the text alone on Enter and focus loss.
    return QValidator::Intermediate;
}

void TSpinEdit::fixup(QString& /*input*/) const {}

QSize TSpinEdit::sizeHint() const {
    return {49, 21};
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    // Only leaving for another control of the window corrects the number, not a menu, a
    // box on top or switching to another program.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    const int value = Value();
    if (Clamped(value) != value)
        SetValue(value);
}

int TSpinEdit::TextRoom() const {
    return lineEdit()->contentsRect().width() - kLineEditSpare;
}

int TSpinEdit::TextWidth(const QString& text) const {
    return lineEdit()->fontMetrics().horizontalAdvance(text);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
    QAbstractSpinBox::resizeEvent(event);
    FitFontToBox();
}

void TSpinEdit::changeEvent(QEvent* event) {
    QAbstractSpinBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitFontToBox();
}

void TSpinEdit::FitFontToBox() {
    // The layout's boxes are narrow and the arrows and frame of this platform take more of
    // them than the original's: the digits are condensed until five of them fit.
    const int room = TextRoom();
    if (room <= 0)
        return;
    QFont font = this->font();
    font.setStretch(StretchToFit(font, kWidestText, room));
    if (lineEdit()->font() != font)
        lineEdit()->setFont(font);
}

int TSpinEdit::Clamped(int value) const {
    if (value > maxValue_)
        return maxValue_;
    if (value < minValue_)
        return minValue_;
    return value;
}
