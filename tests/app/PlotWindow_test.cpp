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
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            traced += qBlue(image.pixel(x, y)) > 150 && qRed(image.pixel(x, y)) < 60;
    EXPECT_GT(traced, 1000);

    EXPECT_FALSE(window.SaveImage(dir.filePath(QStringLiteral("missing/graph.png"))));
}

TEST(TPlotWindow, OpensBesideTheMainWindow) {
    const QRect main(10, 20, 300, 200);
    TPlotWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("グラフ"));
    window.ShowBeside(main);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed with its frame, which is known only once shown, so that the frame stays on screen.
    EXPECT_EQ(window.pos(), PlotWindowPosition(main, window.frameGeometry().size(), screen));
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
    EXPECT_GT(window.pos().x(), main.left() + 100);
    // Moved by the operator, it stays where it was put the next time.
    window.hide();
    window.move(30, 40);
    window.ShowBeside(main);
    EXPECT_EQ(window.pos(), QPoint(30, 40));
}

TEST(PlotWindowPosition, GoesRightOfTheMainWindowAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(PlotWindowPosition(QRect(100, 50, 600, 400), QSize(640, 420), screen),
              QPoint(708, 50));
    // No room on the right: as far right as the screen allows.
    EXPECT_EQ(PlotWindowPosition(QRect(1200, 50, 600, 400), QSize(640, 420), screen),
              QPoint(1280, 50));
    // Too low: pulled up so the bottom shows.
    EXPECT_EQ(PlotWindowPosition(QRect(100, 900, 600, 400), QSize(640, 420), screen),
              QPoint(708, 660));
    // A second screen to the left of the first.
    EXPECT_EQ(
        PlotWindowPosition(QRect(-1900, 0, 600, 400), QSize(640, 420), QRect(-1920, 0, 1920, 1080)),
        QPoint(-1292, 0));
}
