// The integer spin box of the settings: its value is read from its text at every use, so a
// number typed outside the range counts as typed until the box loses the focus.
#pragma once

#include <QAbstractSpinBox>

class QFont;

// The widest stretch of `font`, from 100 down to 50 in steps of 5, at which `text` is at most
// `room` pixels wide; 50 when even that is wider. Each stretch measured costs the font's
// setting up at that stretch, so the search starts where the width at 100 puts it.
int StretchToFit(const QFont& font, const QString& text, int room);

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int MinValue() const { return minValue_; }
    // Changing the range leaves the value and the text as they are.
    void SetMinValue(int value) { minValue_ = value; }
    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value) { maxValue_ = value; }

    // The integer that the text holds, or MinValue when the text is not an integer.
    int Value() const;
    // Shows the value brought into the range; Change fires when the text changes.
    void SetValue(int value);

    QString Text() const;
    void SetText(const QString& text);

    // At most this many characters can be typed; 0 means no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int length);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QSize sizeHint() const override;

    // The room for text inside the box, in pixels, and the width of `text` in its font.
    int TextRoom() const;
    int TextWidth(const QString& text) const;

signals:
    // The text changed, by typing, by the arrows or by program.
    void Change();

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int Clamped(int value) const;
    void FitFontToBox();

    int minValue_ = 0;
    int maxValue_ = 100;
    int maxLength_ = 0;
};

// The integer in `text` (optional sign, decimal digits, nothing else, within 32 bits), or
// `fallback` when there is none.
int SpinEditTextValue(const QString& text, int fallback);
