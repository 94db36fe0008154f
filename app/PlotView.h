// The drawing surface of the plot window: holds the values of one run, draws them with
// per-pixel-column min/max decimation so that no extreme is lost, and zooms with the mouse.
#pragma once

#include "app/DigitGlyphs.h"
#include "app/PlotAxis.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// Extent of the samples whose x falls in one pixel column; `First` and `Last` join the
// column to its neighbours.
struct PlotColumn {
    double Min = 0;
    double Max = 0;
    double First = 0;
    double Last = 0;
    int Count = 0;
};

// Splits [x0, x1] into `width` equal columns and gathers the samples that fall in each;
// samples[i] is value number i + 1, whose x is (i + 1) × step. Values that are not finite
// are skipped.
std::vector<PlotColumn> DecimateColumns(std::span<const double> samples, double step, double x0,
                                        double x1, int width);

// Spaces the redraws that arriving values ask for at least `MinGap` apart (ten a second:
// live to the eye, and a run with the graph open costs well under 1% of a core more).
class RedrawThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MinGap{100};
    // How long after the gap values that came within it may wait for more.
    static constexpr std::chrono::milliseconds Lateness{50};

    // How long to wait from `now` before the next redraw may happen.
    std::chrono::milliseconds DelayFrom(Clock::time_point now) const;
    // A redraw was started at `now`.
    void Drawn(Clock::time_point now) { lastDraw_ = now; }

private:
    Clock::time_point lastDraw_{};
};

// The colours of a drawing: the window's palette on screen, black on white on paper.
struct PlotColours {
    QColor Background, Text, Grid, Frame, Muted, Series, Stats;
    static PlotColours FromPalette(const QPalette& palette);
    static PlotColours Paper();
};

// How a drawing is made beyond its size: an exported picture carries a caption above the plot
// (the run's date and settings) and is drawn on paper colours.
struct PlotRenderOptions {
    QString Caption;
    bool Paper = false;
};

struct PlotRange {
    double X0 = 0, X1 = 1, Y0 = 0, Y1 = 1;
    bool operator==(const PlotRange&) const = default;
};

class TPlotView : public QWidget {
    Q_OBJECT

public:
    explicit TPlotView(QWidget* parent = nullptr);

    void BeginRun(const PlotAxis& axis);
    void AppendValue(double value);
    void AppendValues(std::span<const double> values);
    void EndRun(double mean, double stdDev);
    void CancelRun();
    void ShowRun(std::span<const double> samples, const PlotAxis& axis, double mean, double stdDev);
    qsizetype ValueCount() const { return current_.Samples.size(); }
    // The values and axis shown, for the window's tests.
    std::span<const double> Values() const { return current_.Samples; }
    const PlotAxis& Axis() const { return current_.Axis; }
    bool IsLive() const { return live_; }
    // The statistics in the header, empty while there are none.
    QString StatsText() const;
    // The texts of the header in their order: the count, then mean, standard deviation,
    // minimum, maximum and peak-to-peak once there are statistics.
    QStringList HeaderTexts() const;
    // Where Render puts them on a surface of `size` whose top `captionHeight` pixels hold a
    // caption, and last the line of the readout under the mouse: never overlapping, all inside
    // the surface.
    std::vector<QRect> HeaderRects(QSize size, int captionHeight = 0) const;
    // The readout for the x under pixel column `x`: the x value, the value number and the value
    // of the nearest point; empty when there are no values.
    QString ReadoutAt(int x) const;
    // The pixel column under the mouse (nullopt: none), as a mouse move sets it.
    void SetHoverPixel(std::optional<int> x);

    // The range shown: the whole run unless the operator has zoomed.
    PlotRange VisibleRange() const;
    bool IsZoomed() const { return zoomedX_ || zoomedY_; }
    // Scales the x range (and the y range when `alsoY`) by `factor` about the point under
    // `pixel`, which stays where it is; a factor below 1 zooms in.
    void ZoomAbout(QPoint pixel, double factor, bool alsoY);
    // Shows the data under a rectangle of pixels.
    void ZoomToPixels(const QRect& pixels);
    void ResetZoom();
    // The rectangle inside the axes, for a surface of `size` whose top `captionHeight` pixels
    // hold a caption; wide enough on the right for the last x label to be whole.
    QRect PlotArea(QSize size, int captionHeight = 0) const;
    // The rectangles of the x tick labels as Render draws them, for the same arguments.
    std::vector<QRect> XLabelRects(QSize size, int captionHeight = 0) const;

    // Draws the plot onto any surface of `size` (the widget, a saved image, a benchmark).
    void Render(QPainter& painter, QSize size, const PlotRenderOptions& options = {}) const;
    QImage RenderImage(QSize size, const PlotRenderOptions& options = {}) const;

    // For tests: the clock that the throttle reads, and how many times the view was painted.
    void SetClock(std::function<RedrawThrottle::Clock::time_point()> clock);
    int PaintCount() const { return paintCount_; }
    // For tests: how many times a paint drew the whole plot rather than only what was new.
    int FullRenderCount() const { return fullRenders_; }
    // For tests: what the last live redraw asked to be painted again.
    QRegion LastLiveRegion() const { return lastLiveRegion_; }
    bool IsRedrawPending() const { return redrawTimer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Series {
        std::vector<double> Samples;
        PlotAxis Axis;
        double Mean = 0, StdDev = 0;
        bool HasStats = false;
        double Lo = 0, Hi = 0; // extent of the finite samples
        bool HasExtent = false;
    };

    // Where the plot goes on a surface and its ticks, shared by the drawing and its geometry.
    struct Layout {
        QRect Area;
        std::vector<double> XTicks, YTicks;
        double XStep = 1, YStep = 1;
    };
    Layout LayOut(QSize size, int captionHeight) const;
    // The last layout and what it was made from: a redraw during a run asks for it several
    // times, and each time it would measure every tick label and the header again.
    struct LayoutMemo {
        bool Valid = false;
        QSize Size;
        int CaptionHeight = 0;
        PlotRange Range;
        QStringList Header;
        QFont Font;
        int Dpi = 0;
        int Left = 0;         // where the header's texts begin
        int HeaderHeight = 0; // the height of their lines
        Layout Result;
    };
    mutable LayoutMemo layoutMemo_;

    void Take(double value);
    PlotRange WholeRange() const;
    // Shows `range` in x (and in y when `setY`); an axis zoomed out to the whole run follows
    // the data again.
    void SetVisible(PlotRange range, bool setY);
    void RedrawSoon();
    void RedrawNow();
    // The count, the statistics and the readout above the plot.
    void DrawHeader(QPainter& painter, const PlotColours& colours, QSize size,
                    int captionHeight) const;

    // The live drawing: the picture a paint of the run in progress drew last. While the range,
    // the size and the way of drawing stay the same, the values that arrived since are added
    // to it as new segments, and only what changed is painted again.
    struct LiveCache {
        QImage Image;
        PlotRange Range;
        QRect Area;
        bool Columns = false; // one bar a pixel column, else a line (with dots)
        bool Dots = false;
        qsizetype Drawn = 0;      // values drawn
        qsizetype LastFinite = 0; // number of the last finite value drawn, 0 for none
        QString Count;            // the digits of the count drawn
        bool Readout = false;     // the readout's line holds a text
        bool Valid = false;
    };
    // The live count's digits, drawn from layouts made once for the font: the header's text
    // would be laid out anew with each redraw, and only its last digits change. Used only where
    // drawing the new digits over the old gives the very pixels of the whole header's drawing
    // (checked once for each font and colours).
    struct CountDigits {
        bool Prepared = false;
        bool Same = false;
        QColor Text, Background;
        qreal PrefixAdvance = 0; // where the digits begin after the header's left edge
        DigitGlyphs Glyphs;
    };
    // How the live values would be drawn now; false when only a whole drawing will do.
    bool LiveMode(const Layout& layout, bool& columns, bool& dots) const;
    bool CacheHolds() const;
    void RenderCache();
    // Draws the values that arrived since onto the picture; what changed.
    QRegion ExtendCache();
    // Draws the count's changed digits over the picture's; what changed, or nullopt where the
    // header is to be drawn whole.
    std::optional<QRegion> UpdateCount(QPainter& painter, const PlotColours& colours);
    bool CountDigitsReady(const PlotColours& colours);
    // Draws `from`'s digits from where they differ from `to`'s onwards as `to`'s, the text's
    // left edge at `left`; the rectangle changed.
    QRect DrawCountDigits(QPainter& painter, const QString& from, const QString& to, int left,
                          int top, const PlotColours& colours) const;

    Series current_;
    Series lastWithData_; // restored when a run ends without data
    bool live_ = false;
    bool zoomedX_ = false;
    bool zoomedY_ = false;
    PlotRange zoom_;
    bool dragging_ = false;
    QPoint dragFrom_, dragTo_;
    std::optional<int> hoverPixel_;
    RedrawThrottle throttle_;
    std::function<RedrawThrottle::Clock::time_point()> clock_ = RedrawThrottle::Clock::now;
    QTimer redrawTimer_;
    int paintCount_ = 0;
    int fullRenders_ = 0;
    LiveCache cache_;
    QImage shown_; // the picture before the last whole drawing of a run, to tell what changed
    CountDigits countDigits_;
    QRegion lastLiveRegion_;
};

// What the header's count begins with during a run, before the number.
QString LiveCountPrefix();

// The parts of `after` that differ from `before` (pictures of the same size), in its
// device-independent pixels, as tiles of a few pixels; the whole picture where the two differ
// in size or format.
QRegion ChangedTiles(const QImage& before, const QImage& after);
