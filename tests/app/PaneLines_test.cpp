// Lines listed in the received-values pane: it follows the newest line while it is at its
// bottom, stays where the operator scrolled it, shows what a whole paint of it and of its
// scroll bar shows, stays the operator's to edit, and only its last lines keep their shaped
// text.
#include "app/PaneLines.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/PaintCounter.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace {

using PaneLinesTest = MainFormTest;

void Settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

QString Line(int n) {
    return QStringLiteral("%1＝%2").arg(n * 10).arg(n * 0.125, 0, 'f', 3);
}

TEST_F(PaneLinesTest, ThePaneFollowsItsNewestLineAtItsBottomAndStaysWhereTheOperatorScrolled) {
    ShowActive();
    QPlainTextEdit* pane = form->Memo1;
    QScrollBar* bar = pane->verticalScrollBar();
    QStringList all;
    int n = 0;
    // One line an update, and now and then two when an update carries twenty values.
    const auto list = [&](int lines) {
        QStringList batch;
        for (int i = 0; i < lines; ++i)
            batch << Line(++n);
        all << batch;
        ListInPane(*pane, batch.join(u'\n'));
        Settle();
    };
    struct Phase {
        const char* name;
        int scrollTo; // -1: left where it is; -2: the bottom
        int updates;
        bool follows;
    };
    const Phase phases[] = {
        {"filling the pane", -1, 12, true},
        {"beyond a screenful", -1, 60, true},
        {"scrolled up by the operator", 7, 40, false},
        {"scrolled back to the bottom", -2, 30, true},
    };
    for (const Phase& phase : phases) {
        if (phase.scrollTo == -2)
            bar->setValue(bar->maximum());
        else if (phase.scrollTo >= 0)
            bar->setValue(phase.scrollTo);
        Settle();
        const int held = bar->value();
        for (int update = 0; update < phase.updates; ++update) {
            list(update % 7 == 3 ? 2 : 1);
            if (phase.follows)
                EXPECT_EQ(bar->value(), bar->maximum()) << phase.name << ", line " << n;
            else
                EXPECT_EQ(bar->value(), held) << phase.name << ", line " << n;
            EXPECT_TRUE(OnScreen(pane->viewport()) == PaintedAnew(pane->viewport()))
                << phase.name << ", line " << n;
            EXPECT_TRUE(OnScreen(bar) == PaintedAnew(bar)) << phase.name << ", line " << n;
        }
    }
    EXPECT_EQ(pane->toPlainText(), all.join(u'\n'));
    // The memory of the shaped text stays that of a few lines, whatever the run's length.
    int kept = 0;
    for (QTextBlock block = pane->document()->firstBlock(); block.isValid(); block = block.next())
        kept += block.layout()->cacheEnabled();
    EXPECT_LE(kept, kPaneLinesKeptShaped);
}

TEST_F(PaneLinesTest, TheOperatorEditsAndCopiesThePaneWhileLinesAreListed) {
    ShowActive();
    QPlainTextEdit* pane = form->Memo1;
    for (int n = 1; n <= 30; ++n)
        ListInPane(*pane, Line(n));
    Settle();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(pane, QStringLiteral(" S-01"));
    ListInPane(*pane, Line(31));
    QTest::keyClick(pane, Qt::Key_Up);
    QTest::keyClick(pane, Qt::Key_Home);
    QTest::keyClick(pane, Qt::Key_Delete);
    Settle();
    QStringList lines = pane->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[29], Line(30).mid(1) + QStringLiteral(" S-01"));
    EXPECT_EQ(lines[30], Line(31));

    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), pane->toPlainText());
    // Tab leaves the pane for the next control rather than typing a tab.
    QTest::keyClick(pane, Qt::Key_Tab);
    EXPECT_TRUE(form->ComboBox2->hasFocus());
    EXPECT_FALSE(pane->toPlainText().contains(u'\t'));
}

// Ctrl+Z in the pane takes back what the operator typed, never a line the run listed.
TEST_F(PaneLinesTest, UndoInThePaneTakesBackTheOperatorsTypingNotTheListedLines) {
    ShowActive();
    QPlainTextEdit* pane = form->Memo1;
    for (int n = 1; n <= 3; ++n)
        ListInPane(*pane, Line(n));
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(pane, QStringLiteral(" S-01"));
    ListInPane(*pane, Line(4));
    ListInPane(*pane, Line(5));
    QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
    const QStringList listed{Line(1), Line(2), Line(3) + QStringLiteral(" S-01"), Line(4), Line(5)};
    EXPECT_EQ(pane->toPlainText().split(u'\n'), listed);
    QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(pane, QStringLiteral(" S-02"));
    EXPECT_TRUE(pane->toPlainText().endsWith(QStringLiteral(" S-02")));
    QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane->toPlainText().split(u'\n'), listed);
}

} // namespace
