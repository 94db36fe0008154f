/*
 * Drives the about box through its widgets: its texts and geometry, the result it gives for each
 * way of closing, and the lifetime of the box that ExecuteAboutBox shows. TestApp() comes first in
 * each test, because Qt needs its application object before a widget. A modal box blocks its
 * caller, so its handler is registered with WhenModalShown beforehand; the handler inspects and
 * closes the box, and the remaining checks run after the call returns.
 */
#include "app/About.h"
#include "platform/widgets/Forms.h"
#include "tests/support/QtTestSupport.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// topLevelWidgets() also lists hidden windows, so a box that was closed but not deleted still
// counts here.
QList<TAboutBox*> AboutBoxes() {
    QList<TAboutBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<TAboutBox*>(widget))
            boxes << box;
    return boxes;
}

} // namespace

TEST(AboutBox, ShowsItsFourTextsInTheFixedLayout) {
    TestApp();
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), " このプログラムについて");
    EXPECT_EQ(box.ProgramName->text(), "TORVEX Sampling program. Ver 1.2");
    EXPECT_FALSE(box.Label1->text().isEmpty());
    EXPECT_FALSE(box.Copyright->text().isEmpty());
    EXPECT_EQ(box.OKButton->text(), "OK");
    EXPECT_TRUE(box.OKButton->isDefault());

    EXPECT_EQ(box.size(), QSize(Scale96(302), Scale96(153)));
    EXPECT_EQ(box.minimumSize(), box.maximumSize()); // not resizable
    EXPECT_EQ(box.OKButton->geometry(), Scale96(QRect(113, 120, 75, 25)));
    EXPECT_EQ(box.Panel1->geometry(), Scale96(QRect(8, 12, 285, 97)));
    struct Row {
        QLabel* label;
        QRect rect;
    };
    // geometry() is relative to the parent, so these positions hold only inside Panel1, hence the
    // parent check.
    for (const Row& row :
         {Row{box.ProgramName, {44, 14, 197, 13}}, Row{box.Label1, {51, 40, 173, 13}},
          Row{box.Copyright, {8, 64, 269, 13}}}) {
        EXPECT_EQ(row.label->parentWidget(), box.Panel1);
        EXPECT_EQ(row.label->geometry(), Scale96(row.rect))
            << row.label->objectName().toStdString();
        EXPECT_TRUE(row.label->alignment() & Qt::AlignHCenter);
        // Each line must fit its fixed-size label, or the label would clip it.
        EXPECT_LE(row.label->fontMetrics().horizontalAdvance(row.label->text()), row.rect.width())
            << row.label->text().toStdString();
    }
    // pixelSize() is -1 for a font sized in points, so this also requires a size set in pixels.
    EXPECT_EQ(box.font().pixelSize(), Scale96(11));
}

TEST(AboutBox, EveryWayOfClosingGivesTheCancelResult) {
    TestApp();
    const std::function<void(TAboutBox*)> closers[] = {
        [](TAboutBox* box) { QTest::keyClick(box->focusWidget(), Qt::Key_Return); },
        [](TAboutBox* box) { QTest::keyClick(box->focusWidget(), Qt::Key_Escape); },
        [](TAboutBox* box) { QTest::mouseClick(box->OKButton, Qt::LeftButton); },
        [](TAboutBox* box) { box->close(); },
    };
    int way = 0;
    for (const auto& close : closers) {
        TAboutBox box;
        bool closedByIt = false;
        // Visibility is read right after the action, inside the handler, so a box that closes only
        // later fails. OK and Return must give mrCancel too.
        WhenModalShown([&](QWidget* modal) {
            close(qobject_cast<TAboutBox*>(modal));
            closedByIt = !modal->isVisible();
        });
        EXPECT_EQ(box.exec(), mrCancel) << "way " << way;
        EXPECT_TRUE(closedByIt) << "way " << way;
        ++way;
    }
}

TEST(ExecuteAboutBox, ShowsAFreshBoxWithoutOwnerEachTimeAndFreesIt) {
    TestApp();
    QString programNameShown;
    bool modalWithoutOwner = false;
    bool centred = false;
    WhenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<TAboutBox*>(modal);
        ASSERT_NE(box, nullptr);
        modalWithoutOwner = box->parentWidget() == nullptr && box->isModal();
        // The two axis offsets are added: one pixel off in both gives 2 and passes, two and one
        // give 3 and fail.
        centred =
            (box->geometry().center() - box->screen()->geometry().center()).manhattanLength() <= 2;
        // A box reused for the second showing would still carry this text.
        box->ProgramName->setText("changed while shown");
        box->OKButton->click();
    });
    ExecuteAboutBox();
    EXPECT_TRUE(modalWithoutOwner);
    EXPECT_TRUE(centred);
    QCoreApplication::processEvents();
    EXPECT_TRUE(AboutBoxes().isEmpty());

    WhenModalShown([&](QWidget* modal) {
        programNameShown = qobject_cast<TAboutBox*>(modal)->ProgramName->text();
        QTest::keyClick(modal->focusWidget(), Qt::Key_Escape);
    });
    ExecuteAboutBox();
    EXPECT_EQ(programNameShown, "TORVEX Sampling program. Ver 1.2");
    EXPECT_TRUE(AboutBoxes().isEmpty());
}
