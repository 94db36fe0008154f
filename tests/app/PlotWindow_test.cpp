/*
 * Fills, saves, resizes and places a real plot window and checks the results, then checks the
 * placement arithmetic on plain rectangles. A run goes in through BeginRun, an AppendValue for
 * each value and EndRun, and comes out as an image file that is read back. The window tests each
 * build their own TPlotWindow, so no run or position passes from one to the next, while
 * PlotWindowFrame needs no window at all.
 */
#include "app/PlotView.h"
#include "app/PlotWindow.h"
#include "tests/support/QtEnvironment.h"

#include <QApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Registered while the program's statics are initialised, so googletest knows it before the first
// test runs; googletest owns and deletes the object.
[[maybe_unused]] const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment("plot_window_test"));

} // namespace

TEST(TPlotWindow, SavesThePlotAsAPngOfTheDrawingsSize) {
    TPlotWindow window;
    window.resize(700, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const PlotAxis axis = PlotAxisFor("L", "1000", "0", "0", "1");
    window.BeginRun(axis);
    for (int i = 0; i < 5000; ++i)
        window.AppendValue(i % 250);
    // The values run from 0 to 249 twenty times over, so their mean is 124.5 and their standard
    // deviation sqrt((250 * 250 - 1) / 12), about 72.2.
    window.EndRun(124.5, 72.2);
    EXPECT_EQ(window.ValueCount(), 5000);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("グラフ.png"));
    ASSERT_TRUE(window.SaveImage(path));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), window.View()->size());
    EXPECT_GT(image.width(), 500);
    // Not a blank picture: the trace's colour is in it.
    int traced = 0;
    // A white pixel fails on red and a black one on blue, so neither is counted.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            traced += qBlue(image.pixel(x, y)) > 150 && qRed(image.pixel(x, y)) < 60;
    EXPECT_GT(traced, 1000);

    EXPECT_FALSE(window.SaveImage(dir.filePath(QStringLiteral("missing/graph.png"))));
}

// The zoom hint is on the screen whole, at the window's usual width and at its narrowest.
TEST(TPlotWindow, TheZoomHintIsVisibleWholeAtEveryWidth) {
    TPlotWindow window;
    // The list is built before the first resize, so its last width is what the window asks for
    // before it is shown.
    for (const int width : {640, 579, window.minimumSizeHint().width()}) {
        window.resize(width, 420);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QWidget* hint = window.ZoomHint();
        ASSERT_TRUE(hint->isVisible());
        EXPECT_TRUE(window.rect().contains(hint->geometry())) << width;
        EXPECT_GE(hint->width(), 100) << width;
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << width;
    }
}

TEST(TPlotWindow, OpensBesideTheMainWindow) {
    const QRect main(10, 20, 300, 200);
    TPlotWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("グラフ"));
    window.ShowBeside(main);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
    EXPECT_FALSE(window.frameGeometry().intersects(main));
    EXPECT_GT(window.pos().x(), main.right());
    // Small enough to fit beside or below the main window on a 1024 x 768 screen.
    EXPECT_LE(window.minimumSizeHint().width(), 400);
    EXPECT_LE(window.minimumSizeHint().height(), 230);
    // Moved by the operator, it stays where it was put the next time.
    window.hide();
    // This place lies inside the main window's rectangle (x 10 to 309, y 20 to 219), where a fresh
    // placement would not put the graph.
    window.move(30, 40);
    window.ShowBeside(main);
    EXPECT_EQ(window.pos(), QPoint(30, 40));
}

TEST(PlotWindowFrame, RightOfTheMainWindowElseBelowElseLeftAlwaysOnTheScreen) {
    const QSize preferred(660, 445), minimum(400, 250);
    // The main window where it opens, 479 x 386 at 276, 106.
    const QRect main(276, 106, 479, 386);
    struct Row {
        const char* what;
        QRect main, screen, frame;
    };
    // The gap to the main window is 8: its right edge 276 + 479 = 755 gives x 763. On 1280 that
    // leaves 517, enough for the minimum 400; on 1024 only 261, so the frame goes below, at 106 +
    // 386 + 8 = 500, where 768 - 500 = 268 still passes the minimum 250.
    const Row rows[] = {
        {"1920 x 1080: right, full size", main, QRect(0, 0, 1920, 1080), QRect(763, 106, 660, 445)},
        {"1280 x 1024: right, narrowed to the room", main, QRect(0, 0, 1280, 1024),
         QRect(763, 106, 517, 445)},
        {"1024 x 768: below, lowered to the room", main, QRect(0, 0, 1024, 768),
         QRect(276, 500, 660, 268)},
        {"a panel at the bottom: below, above the panel", main, QRect(0, 0, 1024, 760),
         QRect(276, 500, 660, 260)},
        {"a wide window at the right edge: left", QRect(600, 0, 600, 1000), QRect(0, 0, 1200, 1000),
         QRect(0, 0, 592, 445)},
        {"below, pulled left to stay on the screen", QRect(700, 100, 300, 300),
         QRect(0, 0, 1024, 768), QRect(364, 408, 660, 360)},
        {"no room anywhere: bottom right of the screen", QRect(0, 0, 800, 600),
         QRect(0, 0, 1000, 700), QRect(340, 255, 660, 445)},
        {"a second screen left of the first", QRect(-1900, 0, 600, 400),
         QRect(-1920, 0, 1920, 1080), QRect(-1292, 0, 660, 445)},
    };
    for (const Row& row : rows) {
        const QRect frame = PlotWindowFrame(row.main, preferred, minimum, row.screen);
        EXPECT_EQ(frame, row.frame) << row.what;
        EXPECT_TRUE(row.screen.contains(frame)) << row.what;
        if (row.frame.top() != 255) { // the one row without room beside
            EXPECT_FALSE(frame.intersects(row.main)) << row.what;
        }
    }
}
