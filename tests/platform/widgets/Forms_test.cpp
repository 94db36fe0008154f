#include "platform/widgets/Forms.h"
#include "platform/widgets/SpinEdit.h"
#include "tests/support/QtTestSupport.h"

#include <QDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A window that is not a dialog, with the kinds of control the main window has.
class FormTest : public QtAppTest {
protected:
    FormTest() {
        for (QPushButton* button : {&button1, &button2})
            QObject::connect(button, &QPushButton::clicked, [this, button] { clicked << button; });
        SetDefaultButton(&form, &button1);
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    void EnterIn(QWidget* control) {
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    QWidget form;
    QPushButton button1{"測定開始", &form};
    QPushButton button2{"測定中止", &form};
    TSpinEdit spin{&form};
    QLineEdit line{&form};
    QRadioButton radio{"ｍs", &form};
    QPlainTextEdit memo{&form};
    QList<QPushButton*> clicked;
};

} // namespace

TEST_F(FormTest, EnterInAControlThatDoesNotUseItPressesTheDefaultButton) {
    EnterIn(&spin);
    EnterIn(&line);
    EnterIn(&radio);
    EXPECT_EQ(clicked, (QList<QPushButton*>{&button1, &button1, &button1}));
}

TEST_F(FormTest, AFocusedButtonAndTheTextPaneTakeEnterThemselves) {
    EnterIn(&button2);
    EXPECT_EQ(clicked, QList<QPushButton*>{&button2});
    clicked.clear();
    EnterIn(&memo);
    EXPECT_TRUE(clicked.isEmpty());
    EXPECT_EQ(memo.toPlainText(), "\n");
}

TEST_F(FormTest, ADisabledDefaultButtonIsNotPressed) {
    button1.setEnabled(false);
    EnterIn(&spin);
    EXPECT_TRUE(clicked.isEmpty());
}

TEST(DialogDefaultButton, EnterInASpinBoxReachesTheDialogsDefaultButton) {
    TestApp();
    QDialog dialog;
    QPushButton ok("OK", &dialog);
    ok.setDefault(true);
    TSpinEdit spin(&dialog);
    int presses = 0;
    QObject::connect(&ok, &QPushButton::clicked, [&] { ++presses; });
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    spin.setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(presses, 1);
}

TEST(FormFont, FallsBackToIpaPGothicAtTwelvePixelsPerCharacter) {
    TestApp();
    const QFont font = FormFont();
    EXPECT_EQ(font.pixelSize(), Scale96(12));
    const QString family = QFontInfo(font).family();
    EXPECT_TRUE(family == "ＭＳ Ｐゴシック" || family == "MS PGothic" || family == "IPAPGothic")
        << family.toStdString();
}

// The family that Qt draws a design font in comes first in its list, so that Qt does not look
// for the families before it each time it meets a new script; the font drawn is the one that
// Qt picks from the list as written, and no family is lost.
TEST(DesignFont, TheFamilyDrawnInComesFirstAndIsTheOneOfTheListAsWritten) {
    TestApp();
    const QList<QStringList> lists{
        {"ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic", "IPA Pゴシック"},
        {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial"},
        {"No Such Family", "DejaVu Sans", "No Such Family Either"},
        {"No Such Family", "No Such Family Either"},
    };
    for (const QStringList& families : lists) {
        const QFont font = DesignFont(families, 12);
        QFont asWritten = font;
        asWritten.setFamilies(families);
        const QString drawnIn = QFontInfo(asWritten).family();
        EXPECT_EQ(QFontInfo(font).family(), drawnIn) << families.join(", ").toStdString();
        QStringList sorted = font.families();
        sorted.sort();
        QStringList sortedAsWritten = families;
        sortedAsWritten.sort();
        EXPECT_EQ(sorted, sortedAsWritten);
        // A list of which nothing is installed stays as it is.
        const bool installed = families.contains(drawnIn, Qt::CaseInsensitive);
        EXPECT_EQ(font.families().front().toStdString(),
                  (installed ? drawnIn : families.front()).toStdString())
            << families.join(", ").toStdString();
    }
}

namespace {

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

// The work runs once, after the window's first paint, not before it as work queued at the
// show would.
TEST(AfterFirstPaint, RunsOnceAfterTheFirstPaint) {
    TestApp();
    PaintCounter window;
    window.resize(120, 80);
    int runs = 0;
    int paintsBefore = -1;
    AfterFirstPaint(&window, std::chrono::hours(1), [&] {
        ++runs;
        paintsBefore = window.paints;
    });
    window.show();
    QTRY_COMPARE(runs, 1);
    EXPECT_GE(paintsBefore, 1);
    window.repaint();
    window.hide();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

// A window that is not painted (not shown, or minimised) gets the work all the same.
TEST(AfterFirstPaint, RunsAtTheLatestWithoutAPaint) {
    TestApp();
    PaintCounter window;
    int runs = 0;
    AfterFirstPaint(&window, std::chrono::milliseconds(1), [&] { ++runs; });
    QTRY_COMPARE(runs, 1);
    EXPECT_EQ(window.paints, 0);
}

// The window may go before either happens.
TEST(AfterFirstPaint, NothingRunsForAWindowThatIsGone) {
    TestApp();
    int runs = 0;
    {
        PaintCounter window;
        AfterFirstPaint(&window, std::chrono::milliseconds(1), [&] { ++runs; });
    }
    QTest::qWait(20);
    EXPECT_EQ(runs, 0);
}
