#include "app/PlotView.h"
#include "tests/support/QtEnvironment.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>

namespace {

// Registered during static initialisation so that the environment is set up before the first test
// builds a widget. GoogleTest owns and deletes it.
[[maybe_unused]] const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment("plot_view_test"));

// The limits mean something only when count is above zero; for an empty column the comparison
// skips them.
struct Expected {
    double min, max;
    int count;
};

// A sine of height 10 whose period is about 314 values (2π × 50), so 1000 values hold a little
// over three waves.
std::vector<double> Wave(int count) {
    std::vector<double> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = std::sin(i / 50.0) * 10;
    return samples;
}

PlotAxis Millis(double step) {
    PlotAxis axis;
    axis.Step = step;
    axis.XTitle = "時間";
    axis.XUnit = "ms";
    return axis;
}

} // namespace

// Each row gives samples and an x range, and the number of expected columns is also the number
// asked for. A value on the border of two columns belongs to the right-hand one, except at the end
// of the range.
TEST(DecimateColumns, KeepsTheExtremesOfEveryColumn) {
    struct Row {
        const char* what;
        std::vector<double> samples;
        double step, x0, x1;
        std::vector<Expected> columns;
    };
    // In the first row the columns are 5 wide and x = 5 goes to the second, hence 4 and 6 values.
    // In the second, x = 8 would open a fifth column and is put in the fourth, which then holds x
    // = 6, 7 and 8. With the step of -1 the values lie at -1, -2 and -3, so the columns show them
    // in reverse.
    const Row rows[] = {
        {"spike up and spike down",
         {0, 0, 0, 100, 0, 0, 0, 0, -50, 0},
         1,
         0,
         10,
         {{0, 100, 4}, {-50, 0, 6}}},
        {"the last x belongs to the last column",
         {1, 2, 3, 4, 5, 6, 7, 8},
         1,
         0,
         8,
         {{1, 1, 1}, {2, 3, 2}, {4, 5, 2}, {6, 8, 3}}},
        {"only the values inside a zoomed range",
         {-9, 1, 9, 1, 9, 1, 9, -9},
         2,
         7,
         13,
         {{1, 1, 1}, {9, 9, 1}, {1, 1, 1}}},
        {"a table moving backwards", {5, -5, 7}, -1, -3, 0, {{7, 7, 1}, {-5, -5, 1}, {5, 5, 1}}},
        {"values that are not numbers are passed over",
         {NAN, 3, INFINITY, -INFINITY},
         1,
         0,
         4,
         {{0, 0, 0}, {0, 0, 0}, {3, 3, 1}, {0, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto columns = DecimateColumns(row.samples, row.step, row.x0, row.x1,
                                             static_cast<int>(row.columns.size()));
        ASSERT_EQ(columns.size(), row.columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            EXPECT_EQ(columns[c].Count, row.columns[c].count) << "column " << c;
            // Min and Max of an empty column are not part of what is promised, so only its count
            // is compared.
            if (row.columns[c].count == 0)
                continue;
            EXPECT_EQ(columns[c].Min, row.columns[c].min) << "column " << c;
            EXPECT_EQ(columns[c].Max, row.columns[c].max) << "column " << c;
        }
    }
}

// Compares the reduction with a plain loop over every value, on a range and a width that do not
// divide evenly.
TEST(DecimateColumns, AgreesWithCountingEveryValue) {
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> samples(5000);
    for (double& value : samples)
        value = noise(random);
    // Both planted extremes lie inside the range, at x = 617.5 and x = 2161, far beyond what the
    // noise reaches.
    samples[1234] = 80;
    samples[4321] = -80;
    const double step = 0.5, x0 = 100, x1 = 2400;
    const int width = 333;
    const auto columns = DecimateColumns(samples, step, x0, x1, width);
    // Starting from the infinities lets the first value of a column set both limits.
    std::vector<Expected> naive(width, {INFINITY, -INFINITY, 0});
    for (size_t i = 0; i < samples.size(); ++i) {
        const double x = (i + 1) * step;
        if (x < x0 || x > x1)
            continue;
        // At x = x1 the quotient equals the width, 333, one past the last index, so it is brought
        // back to 332.
        const int c = std::min(static_cast<int>((x - x0) * width / (x1 - x0)), width - 1);
        naive[c].min = std::min(naive[c].min, samples[i]);
        naive[c].max = std::max(naive[c].max, samples[i]);
        ++naive[c].count;
    }
    int total = 0;
    for (int c = 0; c < width; ++c) {
        ASSERT_EQ(columns[c].Count, naive[c].count) << c;
        total += columns[c].Count;
        if (naive[c].count) {
            EXPECT_EQ(columns[c].Min, naive[c].min) << c;
            EXPECT_EQ(columns[c].Max, naive[c].max) << c;
        }
    }
    EXPECT_EQ(total, 4601); // x = 100 to 2400 in steps of 0.5, both ends included
}

// The header's figures are the main window's number texts, all fifteen digits of them.
TEST(TPlotView, HeaderShowsTheStatisticsAsTheMainWindowDoes) {
    TPlotView view;
    const std::vector<double> samples{123456789.0, 123456790.0};
    EXPECT_EQ(view.StatsText(), "");
    view.ShowRun(samples, Millis(10), 123456789.5, 0.5);
    EXPECT_EQ(view.StatsText(), "平均 123456789.5   標準偏差 0.5");
    // One third is not the mean of these samples, yet it is what the header shows: the view prints
    // the figures it is given and does not work them out.
    view.ShowRun(samples, Millis(10), 1.0 / 3, 1e-20);
    EXPECT_EQ(view.StatsText(), "平均 0.333333333333333   標準偏差 1E-20");
}

// The drawn trace reaches a single spike and a single dip among 99,990 values.
TEST(TPlotView, DrawsLoneExtremesOfALongRun) {
    // About 125 values share each pixel column here, so a trace that took only some of them would
    // most likely miss both extremes.
    std::vector<double> samples(99990, 0.0);
    samples[54320] = 1000;
    samples[776] = -1000;
    TPlotView view;
    view.resize(800, 500);
    view.ShowRun(samples, Millis(50), 0, 0);
    const QImage image = view.RenderImage(view.size());
    const QRect area = view.PlotArea(view.size());
    const PlotRange range = view.VisibleRange();
    // Takes the value's number counted from 1, so samples[54320] is looked up as 54321.
    auto column = [&](int number) {
        return area.left() +
               static_cast<int>((number * 50.0 - range.X0) / (range.X1 - range.X0) * area.width());
    };
    // Pixel rows grow downwards, so the distance is measured from the upper limit Y1.
    auto row = [&](double y) {
        return area.top() +
               static_cast<int>((range.Y1 - y) / (range.Y1 - range.Y0) * area.height());
    };
    auto isTrace = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        return qBlue(pixel) > 150 && qRed(pixel) < 60 && qGreen(pixel) < 140;
    };
    // The pixel tested is one inside each tip, below the peak and above the dip, which leaves room
    // for rounding at the very end of the line.
    EXPECT_TRUE(isTrace(column(54321), row(1000) + 1));
    EXPECT_TRUE(isTrace(column(777), row(-1000) - 1));
    // The same height over a flat stretch must be free of trace colour; otherwise the two checks
    // above would prove nothing.
    EXPECT_FALSE(isTrace(column(30000), row(1000) + 1));
}

TEST(TPlotView, ZoomAndResetChangeAndRestoreTheVisibleRange) {
    TPlotView view;
    view.resize(600, 400);
    view.ShowRun(Wave(1000), Millis(2), 0, 1);
    const PlotRange whole = view.VisibleRange();
    EXPECT_EQ(whole.X0, 0);
    // 1000 values with a step of 2 ms end at 2000 ms.
    EXPECT_EQ(whole.X1, 2000);
    const QRect area = view.PlotArea(view.size());

    // The wheel zooms x about the cursor: the x under it stays, y is untouched.
    const QPoint at(area.left() + area.width() / 4, area.center().y());
    const double xAt = whole.X0 + (whole.X1 - whole.X0) * (at.x() - area.left()) / area.width();
    // An angle of 120 is one notch of a common wheel and shrinks the x range to 0.8 of its width.
    // With the cursor a quarter of the way in, at about 500 ms, the 1600 ms left run from about
    // 100 to 1700.
    QWheelEvent wheel(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the new range can be read at once.
    QApplication::sendEvent(&view, &wheel);
    PlotRange zoomed = view.VisibleRange();
    EXPECT_TRUE(view.IsZoomed());
    EXPECT_NEAR(zoomed.X1 - zoomed.X0, 0.8 * 2000, 1e-9);
    EXPECT_NEAR(zoomed.X0 + (zoomed.X1 - zoomed.X0) * (at.x() - area.left()) / area.width(), xAt,
                1e-9);
    EXPECT_EQ(zoomed.Y0, whole.Y0);
    EXPECT_EQ(zoomed.Y1, whole.Y1);

    // A dragged rectangle narrows both axes to the pixels it covers, both corners included.
    QTest::mousePress(&view, Qt::LeftButton, {}, area.topLeft() + QPoint(100, 50));
    QTest::mouseMove(&view, area.topLeft() + QPoint(200, 150));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, area.topLeft() + QPoint(200, 150));
    const PlotRange boxed = view.VisibleRange();
    EXPECT_GT(boxed.X0, zoomed.X0);
    EXPECT_LT(boxed.X1, zoomed.X1);
    EXPECT_GT(boxed.Y0, zoomed.Y0);
    EXPECT_LT(boxed.Y1, zoomed.Y1);
    // Pixels 100 to 200 with both ends counted are 101, not 100, and the new range is that share
    // of the plot's width.
    EXPECT_NEAR(boxed.X1 - boxed.X0, (zoomed.X1 - zoomed.X0) * 101 / area.width(), 1e-9);

    // Double click and Home both go back to the whole run.
    QTest::mouseDClick(&view, Qt::LeftButton, {}, area.center());
    EXPECT_FALSE(view.IsZoomed());
    EXPECT_EQ(view.VisibleRange(), whole);
    // The last argument makes the zoom act on y as well as x, so the Home key below has to restore
    // both axes.
    view.ZoomAbout(area.center(), 0.5, true);
    EXPECT_NE(view.VisibleRange(), whole);
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.VisibleRange(), whole);

    // Zooming out beyond the whole run is the same as the reset.
    view.ZoomAbout(area.center(), 0.5, false);
    // Half the range times three is 3000 ms, more than the run's 2000, so the view returns to the
    // whole run and no longer counts as zoomed.
    view.ZoomAbout(area.center(), 3, false);
    EXPECT_FALSE(view.IsZoomed());
    EXPECT_EQ(view.VisibleRange(), whole);

    // A tiny drag (the press of a click) changes nothing.
    view.ZoomToPixels(QRect(area.center(), QSize(2, 2)));
    EXPECT_FALSE(view.IsZoomed());
}

// The range starts at 1000 ms and reaches the limit of 0.1 ms, a hundredth of a step, after four
// zooms. Without a limit the other 196 would shrink it until both ends were the same number.
TEST(TPlotView, ZoomStopsAtAFractionOfAStep) {
    TPlotView view;
    view.resize(600, 400);
    view.ShowRun(Wave(100), Millis(10), 0, 1);
    for (int i = 0; i < 200; ++i)
        view.ZoomAbout(view.PlotArea(view.size()).center(), 0.1, true);
    const PlotRange range = view.VisibleRange();
    EXPECT_NEAR(range.X1 - range.X0, 0.1, 1e-9);
    // A y range of zero height could not be mapped to pixels, so it has to stay positive, and the
    // image below has to come out even at the limit.
    EXPECT_GT(range.Y1 - range.Y0, 0);
    EXPECT_FALSE(view.RenderImage(view.size()).isNull());
}

TEST(TPlotView, LiveRunFollowsTheDataUntilZoomed) {
    TPlotView view;
    view.resize(600, 400);
    view.BeginRun(Millis(0.5));
    for (int i = 0; i < 100; ++i)
        view.AppendValue(i);
    // The hundredth value lies at 100 × 0.5 = 50 ms, and the axis ends there.
    EXPECT_EQ(view.VisibleRange().X1, 50);
    EXPECT_GT(view.VisibleRange().Y1, 99);
    // Only x is zoomed, so x must hold still while further values arrive.
    view.ZoomAbout(view.PlotArea(view.size()).center(), 0.5, false);
    const PlotRange frozen = view.VisibleRange();
    for (int i = 0; i < 100; ++i)
        view.AppendValue(-i);
    EXPECT_EQ(view.VisibleRange().X0, frozen.X0);
    EXPECT_EQ(view.VisibleRange().X1, frozen.X1);
    EXPECT_LT(view.VisibleRange().Y0, -99); // y was not zoomed, so it still follows
}

TEST(TPlotView, RunsEndingWithoutDataBringBackTheLastRunWithData) {
    TPlotView view;
    view.BeginRun(Millis(1));
    EXPECT_TRUE(view.IsLive());
    view.CancelRun(); // nothing before: the graph is empty
    EXPECT_EQ(view.ValueCount(), 0);

    view.BeginRun(Millis(1));
    for (int i = 0; i < 7; ++i)
        view.AppendValue(i);
    // Ending the run makes its seven values the ones to come back to.
    view.EndRun(3, 2);
    EXPECT_FALSE(view.IsLive());
    view.BeginRun(Millis(1));
    // A new run starts empty on screen while the seven values of the last one are kept aside.
    EXPECT_EQ(view.ValueCount(), 0);
    view.AppendValue(1);
    view.AppendValue(2);
    // Cancelling drops the two values that had already arrived and puts the kept run back.
    view.CancelRun();
    EXPECT_EQ(view.ValueCount(), 7);

    // A later run with data replaces it, and one without data again brings that back.
    view.BeginRun(Millis(1));
    view.AppendValue(5);
    view.EndRun(5, 0);
    view.BeginRun(Millis(1));
    view.CancelRun();
    // The single value of the second finished run comes back, not the seven of the first.
    EXPECT_EQ(view.ValueCount(), 1);

    const std::vector<double> shown = Wave(12);
    view.ShowRun(shown, Millis(1), 0, 1);
    EXPECT_EQ(view.ValueCount(), 12);
}

// The first redraw may come at once; after that, the wait is what is left of 100 ms since the last
// one, and never less than zero.
TEST(RedrawThrottle, WaitsOutTheGapSinceTheLastRedraw) {
    using namespace std::chrono_literals;
    RedrawThrottle throttle;
    const RedrawThrottle::Clock::time_point t0{1h};
    EXPECT_EQ(throttle.DelayFrom(t0), 0ms);
    throttle.Drawn(t0);
    EXPECT_EQ(throttle.DelayFrom(t0), 100ms);
    EXPECT_EQ(throttle.DelayFrom(t0 + 10ms), 90ms);
    // 89.5 ms are left and are rounded up to 90; rounding down would let the timer fire before the
    // gap is over.
    EXPECT_EQ(throttle.DelayFrom(t0 + 10ms + 500us), 90ms);
    EXPECT_EQ(throttle.DelayFrom(t0 + 100ms), 0ms);
    EXPECT_EQ(throttle.DelayFrom(t0 + 1s), 0ms);
}

// A value every 0.2 ms for 3 s on a fake clock, with the timer fired when it falls due:
// at most ten redraws a second, and none of the values waits longer than one gap.
TEST(RedrawThrottle, AFastRunGetsAtMostTenRedrawsASecond) {
    using namespace std::chrono_literals;
    using Clock = RedrawThrottle::Clock;
    RedrawThrottle throttle;
    Clock::time_point now{1h};
    const Clock::time_point end = now + 3s;
    // Stands for the single-shot timer: empty while no redraw is planned, otherwise the moment it
    // fires.
    std::optional<Clock::time_point> due;
    int redraws = 0;
    auto longestWait = 0us;
    Clock::time_point oldestUndrawn{};
    bool undrawn = false;
    for (; now < end; now += 200us) {
        if (due && now >= *due) {
            throttle.Drawn(now);
            ++redraws;
            due.reset();
            longestWait = std::max(
                longestWait,
                std::chrono::duration_cast<std::chrono::microseconds>(now - oldestUndrawn));
            undrawn = false;
        }
        // Only the first value after a redraw sets the time, so the wait measured is that of the
        // value that waited longest.
        if (!undrawn) {
            oldestUndrawn = now;
            undrawn = true;
        }
        // A planned redraw is left alone when more values arrive. Moving it with each value would
        // put it off for as long as the run lasts.
        if (!due)
            due = now + throttle.DelayFrom(now);
    }
    // The first redraw falls due at once and is done at the next step, 0.2 ms in. The others
    // follow every 100 ms up to 2900.2 ms, which makes 30.
    EXPECT_LE(redraws, 3 * 10);
    EXPECT_GE(redraws, 3 * 10 - 2);
    // The extra millisecond leaves room for the 0.2 ms steps of the loop and for rounding.
    EXPECT_LE(longestWait, 101ms);
}

TEST(TPlotView, ABurstOfValuesIsDrawnOnce) {
    TPlotView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Lets the paints that come with opening the window finish, so that they are not counted
    // below.
    QTest::qWait(50);
    view.BeginRun(Millis(1));
    QApplication::processEvents();
    const int before = view.PaintCount();
    // No events are handled inside this loop, so the values can only leave a redraw pending, not
    // paint.
    for (int i = 0; i < 20000; ++i)
        view.AppendValue(i % 97);
    EXPECT_TRUE(view.IsRedrawPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.PaintCount() > before; }, 10000));
    // Gives a surplus paint the chance to happen before the count is compared.
    QApplication::processEvents();
    EXPECT_EQ(view.PaintCount(), before + 1);
    EXPECT_FALSE(view.IsRedrawPending());
}

// Values that come once the gap since the last drawing has passed are drawn at once, in the
// pass that brings them; values within the gap wait for the next ones after it, with no timer
// of their own then.
TEST(TPlotView, ValuesAfterTheGapAreDrawnAtOnceAndWithinItWaitForTheNext) {
    using namespace std::chrono_literals;
    TPlotView view;
    view.resize(400, 300);
    auto now = RedrawThrottle::Clock::now();
    view.SetClock([&] { return now; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.BeginRun(Millis(1));
    QApplication::processEvents();
    const std::vector<double> values{1, 2, 3, 4, 5};
    const auto append = [&](size_t from, size_t count) {
        view.AppendValues(std::span<const double>(values).subspan(from, count));
    };

    now += 200ms;
    int before = view.PaintCount();
    append(0, 2);
    EXPECT_FALSE(view.IsRedrawPending());
    QApplication::processEvents();
    EXPECT_EQ(view.PaintCount(), before + 1);

    before = view.PaintCount();
    now += 40ms;
    append(2, 1);
    now += 40ms;
    append(3, 1);
    EXPECT_TRUE(view.IsRedrawPending()); // only where no more values come
    QApplication::processEvents();
    EXPECT_EQ(view.PaintCount(), before);
    now += 40ms;
    append(4, 1);
    EXPECT_FALSE(view.IsRedrawPending());
    QApplication::processEvents();
    EXPECT_EQ(view.PaintCount(), before + 1);
    EXPECT_EQ(view.ValueCount(), 5);
}

// The right-most x label ("50000" at the end of the axis) is whole, on screen and in pictures
// of any width: no ink touches the right edge, and the ink reaches as far as the label does.
TEST(TPlotView, TheLastXLabelIsWholeAtEveryWidth) {
    TPlotView view;
    QFont font = view.font();
    font.setPixelSize(16); // a large font, as on a high-DPI screen
    view.setFont(font);
    // The default axis has a step of 1, so 50,000 values end the axis at 50000.
    view.ShowRun(std::vector<double>(50000, 1.0), PlotAxis{}, 1.0, 0.0);
    for (const QSize size : {QSize(300, 200), QSize(579, 370), QSize(640, 420), QSize(1333, 833)}) {
        const std::vector<QRect> labels = view.XLabelRects(size);
        ASSERT_GE(labels.size(), 2u) << size.width();
        const QRect last = labels.back();
        for (const QRect& label : labels)
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(label)) << size.width();
        const QImage image = view.RenderImage(size);
        // The bottom left pixel is taken as background; any other colour in the label's rows
        // counts as ink.
        const QRgb background = image.pixel(0, image.height() - 1);
        int inkRight = -1;
        // The whole width of the picture is searched, not just the label's rectangle, so ink that
        // runs past the rectangle is found too.
        for (int y = last.top(); y <= last.bottom(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    inkRight = std::max(inkRight, x);
        // At least the last two pixel columns have to stay empty; a label cut off at the edge
        // would leave ink there.
        EXPECT_LT(inkRight, image.width() - 2) << size.width();
        // The ink has to come within one digit's width of the label's right end, which shows that
        // the last zero is drawn.
        EXPECT_GE(inkRight, last.right() - QFontMetrics(font).horizontalAdvance(QLatin1Char('0')))
            << size.width();
        // Room for the label must not be bought with the graph: the plot still has to reach past
        // three quarters of the width.
        EXPECT_GT(view.PlotArea(size).right(), size.width() * 3 / 4);
    }
}

// On screen the graph takes the window's palette, so a dark style gives a dark graph; on paper
// it is black on white.
TEST(TPlotView, FollowsThePaletteOnScreenAndIsBlackOnWhiteOnPaper) {
    TPlotView view;
    QPalette dark = view.palette();
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    view.setPalette(dark);
    view.ShowRun(Wave(500), Millis(1), 0, 7);
    const QImage screen = view.RenderImage(QSize(400, 300));
    // The pixel next to the corner lies outside the plot and shows the plain background, here the
    // palette's Base colour.
    EXPECT_EQ(QColor(screen.pixel(1, 1)), QColor(30, 30, 30));
    PlotRenderOptions paper;
    paper.Paper = true;
    // The dark palette is still set, so the white background comes from the paper option alone.
    const QImage printed = view.RenderImage(QSize(400, 300), paper);
    EXPECT_EQ(QColor(printed.pixel(1, 1)), QColor(Qt::white));
}

// A run of 3,000 values at 1 ms in progress in a shown view on a clock the test steers: the
// values are noise within -9.5..9.5 after a first -10 and 10, so that the extent is reached at
// once.
class TPlotViewLive : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(600, 400);
        view.SetClock([this] { return now; });
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        PlotAxis axis = Millis(1);
        axis.PlannedCount = 3000;
        view.BeginRun(axis);
    }
    // With a gap (no number) at every multiple of `gapEvery` when it is not 0.
    void Noise(unsigned seed, int gapEvery = 0) {
        values = {-10, 10};
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> noise(-9.5, 9.5);
        for (int i = 2; i < 3000; ++i)
            values.push_back(gapEvery && i % gapEvery == 0 ? std::nan("") : noise(random));
    }
    // The values up to `upTo` arrive a redraw's gap after the last ones; true once drawn.
    bool DrawnUpTo(int upTo) {
        const int before = view.PaintCount();
        now += std::chrono::milliseconds(200);
        view.AppendValues(
            std::span<const double>(values).subspan(view.ValueCount(), upTo - view.ValueCount()));
        return QTest::qWaitFor([&] { return view.PaintCount() > before; }, 5000);
    }

    TPlotView view;
    RedrawThrottle::Clock::time_point now = RedrawThrottle::Clock::now();
    std::vector<double> values;
};

// A run in progress is drawn once as a whole; after that each redraw adds only the values that
// arrived since, and the picture on screen is the one a whole drawing would give.
TEST_F(TPlotViewLive, ALiveRunAddsTheNewValuesToWhatIsDrawn) {
    Noise(7, 700);
    ASSERT_TRUE(DrawnUpTo(2));
    const int afterFirst = view.FullRenderCount();
    EXPECT_EQ(view.VisibleRange().X1, 3000); // the planned run, from its start
    // A line with dots, a line, then a bar a pixel column once there are more values than
    // columns: each way of drawing starts with one whole drawing.
    for (int upTo = 12; upTo <= 3000; upTo += 37)
        ASSERT_TRUE(DrawnUpTo(upTo));
    ASSERT_TRUE(DrawnUpTo(3000));
    QApplication::processEvents();
    EXPECT_LE(view.FullRenderCount() - afterFirst, 3);
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = view.RenderImage(view.size()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), whole.size());
    EXPECT_EQ(shown, whole);
}

// Each live redraw repaints the new segments and the count's changed digits: not the rest of the
// count's text, nor the empty line of the readout; a new extent, the parts of the plot that it
// changes, not the x axis under it. What the screen then shows is the picture a whole drawing
// gives, as the count gains digits, as the readout under the mouse comes and goes, and as the
// extent grows.
TEST_F(TPlotViewLive, ALiveRedrawRepaintsOnlyWhatChanged) {
    Noise(11);
    // New extremes, in the line and in the bars a pixel column.
    values[120] = 12;
    values[1400] = -15;
    ASSERT_TRUE(DrawnUpTo(2));
    const QFontMetrics metrics(view.font());
    const struct {
        int upTo;
        std::optional<int> hover;
    } steps[] = {{9, {}},     {10, {}},   {11, {}},   {99, {}},   {100, {}},  {101, {}},
                 {121, {}},   {150, 300}, {160, 300}, {170, {}},  {180, {}},  {999, {}},
                 {1000, {}},  {1001, {}}, {1234, {}}, {1244, {}}, {1401, {}}, {1500, {}},
                 {2000, 420}, {2010, {}}, {2999, {}}};
    bool hovered = false;
    for (const auto& step : steps) {
        view.SetHoverPixel(step.hover);
        const int whole = view.FullRenderCount();
        ASSERT_TRUE(DrawnUpTo(step.upTo)) << step.upTo;
        QApplication::processEvents();
        const QRect area = view.PlotArea(view.size());
        const std::vector<QRect> header = view.HeaderRects(view.size());
        ASSERT_EQ(header.size(), 2u);
        const QRegion repainted = view.LastLiveRegion();
        if (view.FullRenderCount() > whole) {
            const int below = (area.bottom() + 1 + 7) / 8 * 8; // past the tile of the frame
            EXPECT_FALSE(repainted.intersects(QRect(0, below, view.width(), view.height())))
                << step.upTo;
        } else if (!step.hover && !hovered) {
            const QRect prefix(
                header[0].topLeft(),
                QSize(metrics.horizontalAdvance(LiveCountPrefix()) - 2, header[0].height()));
            EXPECT_FALSE(repainted.intersects(prefix)) << step.upTo;
            EXPECT_FALSE(repainted.intersects(header[1])) << step.upTo;
            EXPECT_TRUE(repainted.intersects(header[0])) << step.upTo;
        }
        hovered = step.hover.has_value();
        // A line drawn a segment at a time is not quite the line drawn at once: there only the
        // header is compared, and the bars a pixel column whole.
        const QRect compared = step.upTo > area.width() && !step.hover
                                   ? view.rect()
                                   : QRect(0, 0, view.width(), area.top());
        const QImage shown = view.screen()
                                 ->grabWindow(view.winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32)
                                 .copy(compared);
        const QImage drawing =
            view.RenderImage(view.size()).convertToFormat(QImage::Format_RGB32).copy(compared);
        EXPECT_EQ(shown, drawing) << step.upTo;
    }
}
