/*
 * Checks the numeric edit box from its text up: how text turns into a value, what leaving the box,
 * stepping, typing and setting by program do to it, and how its font is condensed to fit. Most
 * tests share a fixture that logs the box's text at every Change signal, so they can compare both
 * the final text and the exact sequence of notifications. They set a starting text, empty that
 * log, act, then compare. The last tests build their own widgets and must create the application
 * object first.
 */
#include "platform/widgets/Forms.h"
#include "platform/widgets/SpinEdit.h"
#include "tests/support/QtTestSupport.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The count box of the millisecond mode: 1 to 9999, value 10, at most 5 characters.
class SpinEditTest : public QtAppTest {
protected:
    // The log is connected after the starting values are set, so setting them leaves no entries in
    // `changes`.
    SpinEditTest() {
        box.SetMinValue(1);
        box.SetMaxValue(9999);
        box.SetMaxLength(5);
        box.SetValue(10);
        QObject::connect(&box, &TSpinEdit::Change, [this] { changes.push_back(box.Text()); });
    }

    // sendEvent delivers the event before it returns, so the effect can be checked on the next
    // line, and the box needs no real focus.
    void LoseFocus(Qt::FocusReason reason = Qt::TabFocusReason) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(&box, &out);
    }

    QLineEdit* Edit() { return box.findChild<QLineEdit*>(); }

    TSpinEdit box;
    QStringList changes;
};

} // namespace

TEST(SpinEditTextValue, IsTheIntegerOfTheTextOrTheFallback) {
    struct Row {
        QString text;
        int value;
    };
    // The fallback is 1, so "5 " giving 1 and not 5 shows that no leading part of a bad text is
    // taken. 2147483647 is the largest 32-bit int; one more no longer fits and falls back too. No
    // range applies here: 99999 passes unchanged.
    const Row rows[] = {
        {"", 1},           {"-", 1},
        {"+", 1},          {"12", 12},
        {"+7", 7},         {"-5", -5},
        {"007", 7},        {"1-2", 1},
        {"99999", 99999},  {" 5", 1},
        {"5 ", 1},         {"1x", 1},
        {"--1", 1},        {"2147483647", 2147483647},
        {"2147483648", 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SpinEditTextValue(row.text, 1), row.value) << row.text.toStdString();
}

TEST_F(SpinEditTest, ANumberOutsideTheRangeCountsUntilTheFocusLeavesThenTheNearerBound) {
    struct Row {
        QString typed;
        int valueWhileFocused;
        QString textAfterFocusLoss;
    };
    // "99999" counts as 99999 until the focus goes, then becomes "9999". "" and "-" hold no
    // number: they count as 1 but stay as typed, with no correction.
    const Row rows[] = {
        {"99999", 99999, "9999"}, {"0", 0, "1"}, {"-5", -5, "1"}, {"", 1, ""}, {"-", 1, "-"},
        {"5000", 5000, "5000"},
    };
    for (const Row& row : rows) {
        box.SetText(row.typed);
        // Drops whatever SetText raised, so that only the focus loss is measured.
        changes.clear();
        EXPECT_EQ(box.Value(), row.valueWhileFocused) << row.typed.toStdString();
        LoseFocus();
        EXPECT_EQ(box.Text(), row.textAfterFocusLoss) << row.typed.toStdString();
        // A correction raises Change exactly once, with the corrected text; a text left alone
        // raises nothing.
        const QStringList expectedChanges = row.textAfterFocusLoss == row.typed
                                                ? QStringList{}
                                                : QStringList{row.textAfterFocusLoss};
        EXPECT_EQ(changes, expectedChanges) << row.typed.toStdString();
    }
}

TEST_F(SpinEditTest, OpeningAMenuOrAnotherWindowDoesNotCorrectTheNumber) {
    box.SetText("99999");
    // These two losses must leave "99999" in place, since the mouse loss below needs it to show
    // that an ordinary loss still corrects.
    LoseFocus(Qt::PopupFocusReason);
    LoseFocus(Qt::ActiveWindowFocusReason);
    EXPECT_EQ(box.Text(), "99999");
    LoseFocus(Qt::MouseFocusReason);
    EXPECT_EQ(box.Text(), "9999");
}

TEST_F(SpinEditTest, ChangingTheRangeByProgramKeepsTheValueAndRaisesNothing) {
    box.SetValue(5000);
    changes.clear();
    // 5000 now lies above the new maximum, yet neither the text nor the value follows until
    // something else corrects it.
    box.SetMaxValue(1500);
    box.SetMinValue(5);
    EXPECT_EQ(box.Text(), "5000");
    EXPECT_EQ(box.Value(), 5000);
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(SpinEditTest, SettingTheValueRaisesChangeOnlyWhenTheShownTextChanges) {
    changes.clear();
    box.SetValue(10);
    EXPECT_TRUE(changes.isEmpty());
    box.SetValue(5);
    box.SetValue(0);     // brought into the range
    box.SetValue(20000); // likewise
    EXPECT_EQ(changes, (QStringList{"5", "1", "9999"}));
    // "0010" already has the value 10, so a comparison of values would see no change; the
    // comparison has to be of texts.
    box.SetText("0010");
    changes.clear();
    box.SetValue(10); // same value, other text
    EXPECT_EQ(changes, QStringList{"10"});
}

TEST_F(SpinEditTest, TypingTakesDigitsAndSignsUpToTheMaximumLength) {
    box.show();
    Edit()->clear();
    changes.clear();
    // The letters are dropped and raise no Change; 6 and 7 come after the fifth character and are
    // dropped as well. The result 12345 exceeds the maximum of 9999, because typing is limited by
    // length and not by range.
    QTest::keyClicks(Edit(), "1a2b34567");
    EXPECT_EQ(box.Text(), "12345");
    EXPECT_EQ(changes, (QStringList{"1", "12", "123", "1234", "12345"}));
    EXPECT_EQ(box.Value(), 12345);
}

TEST_F(SpinEditTest, ArrowsStepByOneWithinTheRange) {
    struct Row {
        QString text;
        Qt::Key key;
        QString after;
    };
    // The step comes first and the range after it: -5 goes up to -4, which becomes 1; limiting
    // first would give 2. An empty text starts from 1, so Up gives 2, and Down gives 0, which
    // becomes 1.
    const Row rows[] = {
        {"10", Qt::Key_Up, "11"},      {"10", Qt::Key_Down, "9"}, {"9999", Qt::Key_Up, "9999"},
        {"1", Qt::Key_Down, "1"},      {"", Qt::Key_Down, "1"},   {"", Qt::Key_Up, "2"},
        {"99999", Qt::Key_Up, "9999"}, {"-5", Qt::Key_Up, "1"},
    };
    box.show();
    for (const Row& row : rows) {
        box.SetText(row.text);
        QTest::keyClick(&box, row.key);
        EXPECT_EQ(box.Text(), row.after) << row.text.toStdString() << " " << row.key;
    }
}

TEST(SpinEditCorrectionBox, TakesANegativeNumberWithinFiveCharacters) {
    // There is no fixture here, and Qt needs the application object before the first widget is
    // made.
    TestApp();
    TSpinEdit box;
    box.SetMinValue(-99);
    box.SetMaxValue(99);
    box.SetMaxLength(5);
    box.SetValue(0);
    box.show();
    auto* edit = box.findChild<QLineEdit*>();
    edit->clear();
    // Goes to the inner line edit, where text is typed, while the arrow keys below go to the box
    // itself. At the minimum of -99, Down changes nothing and Up gives -98.
    QTest::keyClicks(edit, "-99");
    EXPECT_EQ(box.Value(), -99);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.Text(), "-99");
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.Value(), -98);
}

TEST(SpinEditWidth, FiveCharactersShowInFullInTheLayoutsBoxes) {
    TestApp();
    QWidget form;
    ApplyFormFont(&form);
    TSpinEdit box(&form);
    PlaceControl(&box, 0, 0, 49, 21); // the layout's size of every spin box
    box.SetMaxLength(5);
    form.show();
    for (const char* text : {"99999", "-9999", "-99", "1000"}) {
        box.SetText(QString::fromLatin1(text));
        EXPECT_LE(box.TextWidth(box.Text()), box.TextRoom()) << text;
    }
    // Condensed only as far as needed: the digits stay readable.
    EXPECT_GE(box.findChild<QLineEdit*>()->font().stretch(), 60);
    // Fitting the text must not have altered the size that the placement gave the box.
    EXPECT_EQ(box.size(), Scale96(QRect(0, 0, 49, 21)).size());
}

// The search that starts from the width at 100 finds what trying every stretch from 100 down
// finds, for every room from none to more than the text needs, in the window's font and in a
// Latin one.
TEST(StretchToFit, IsTheWidestStepThatFitsAsByTryingEachFromTheTop) {
    TestApp();
    // The plain reference: it tries 100, 95, 90 and so on down to 50 and takes the first stretch
    // that fits, which is the widest.
    const auto everyStep = [](const QFont& base, const QString& text, int room) {
        QFont font = base;
        for (int stretch = 100; stretch >= 50; stretch -= 5) {
            font.setStretch(stretch);
            if (QFontMetrics(font).horizontalAdvance(text) <= room)
                return stretch;
        }
        // Nothing fitted, so the narrowest step is the answer even though the text overflows; a
        // room of 0 ends here.
        return 50;
    };
    QFont latin = DesignFont({QStringLiteral("DejaVu Sans")}, 12);
    for (const QFont& font : {FormFont(), latin})
        for (const QString& text : {QStringLiteral("99999"), QStringLiteral("0123456789"),
                                    QString::fromUtf8("受信ﾃﾞｰﾀ数")}) {
            const int natural = QFontMetrics(font).horizontalAdvance(text);
            // Going pixel by pixel meets every room at which the answer moves from one step to the
            // next, and the two extra pixels cover a text with room to spare.
            for (int room = 0; room <= natural + 2; ++room)
                EXPECT_EQ(StretchToFit(font, text, room), everyStep(font, text, room))
                    << font.family().toStdString() << " " << text.toStdString() << " " << room;
        }
}
