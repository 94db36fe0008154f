/*
 * Paints each drawing twice, once straight onto an image and once into an SVG file that Qt's
 * renderer then draws onto a second image, and counts the pixels that differ. A drawing is a
 * function that takes a painter, so both routes receive the same calls. The SVG has to be finished
 * and its device gone before the file is read back. A separate test covers a path where no file
 * can be made.
 */
#include "platform/widgets/SvgDevice.h"
#include "tests/support/QtTestSupport.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Drawing = std::function<void(QPainter&)>;
// Shared by the SVG page and both images, so that the renderer, which fills the whole image, draws
// at scale 1 and pixels can be compared by position.
constexpr QSize kSize(200, 100);

// White and antialiased like the image in ThroughSvg, so that background and smoothing add no
// differences of their own.
QImage OnImage(const Drawing& draw) {
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

// The drawing written as SVG and drawn again by Qt's SVG renderer.
QImage ThroughSvg(const Drawing& draw, const QString& path) {
    {
        // Declared before the painter so that it is destroyed after it: a paint device must
        // outlive the painter working on it. The enclosing block ends both before the renderer
        // opens the file.
        const std::unique_ptr<QPaintDevice> svg = OpenSvgDevice(path, kSize, "t", "d");
        QPainter painter;
        // A failure here or in end() gives a null image, which the caller recognises by its size.
        if (!painter.begin(svg.get()))
            return {};
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        if (!painter.end())
            return {};
    }
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// The pixels that differ, but for those within `band` of the edge of `border`.
int DifferingPixels(const QImage& a, const QImage& b, QRect border = {}, int band = 0) {
    // For the border (20, 20, 140, 60) and a band of 5, outer is (15, 15, 150, 70) and inner is
    // (25, 25, 130, 50). Only the frame between them is skipped, so a stroke that reaches farther
    // out still counts.
    const QRect outer = border.adjusted(-band, -band, band, band);
    const QRect inner = border.adjusted(band, band, -band, -band);
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // The default border is null, and then no pixel is skipped.
            if (!border.isNull() && outer.contains(x, y) && !inner.contains(x, y))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A pixel counts once, however many channels differ. The tolerance absorbs
            // antialiasing: 255 against 200 is a difference of 55 and passes.
            count += std::abs(qRed(p) - qRed(q)) > 60 || std::abs(qGreen(p) - qGreen(q)) > 60 ||
                     std::abs(qBlue(p) - qBlue(q)) > 60;
        }
    return count;
}

} // namespace

// What the device writes, drawn again by a viewer, is what QPainter draws on a picture: each
// case is a kind of drawing that a writer of SVG gets wrong easily.
TEST(SvgDevice, AViewerShowsWhatWasPainted) {
    TestApp();
    struct Case {
        const char* name;
        Drawing draw;
        // Where strokes are cut for viewers that ignore clip paths: a stroke may reach past it
        // by its width, which a viewer that knows them clips away.
        QRect cut = {};
    };
    const Case cases[] = {
        {"a thick dashed line: the dashes in the pen's widths",
         [](QPainter& p) {
             // Qt measures dashes in pen widths but SVG in user units, so the pattern has to be
             // multiplied by 6 on the way.
             p.setPen(QPen(Qt::black, 6, Qt::DashLine, Qt::FlatCap));
             p.drawLine(10, 50, 190, 50);
         }},
        {"a dash-dot line with square caps, scaled up",
         [](QPainter& p) {
             p.scale(2, 2);
             p.setPen(QPen(Qt::red, 3, Qt::DashDotLine, Qt::SquareCap));
             p.drawLine(QPointF(5, 25), QPointF(95, 25));
         }},
        {"a clip set under a translation stays where it was set",
         [](QPainter& p) {
             p.translate(20, 10);
             // Covers x 20 to 120 and y 10 to 60 of the page. The fill after the reset spans the
             // whole page, so it shows the clip's true place.
             p.setClipRect(0, 0, 100, 50);
             p.resetTransform();
             p.fillRect(0, 0, 200, 100, Qt::blue);
         }},
        {"clips intersected, then clipping off",
         [](QPainter& p) {
             p.setClipRect(10, 10, 100, 80);
             // Leaves x 50.5 to 110 and y 10 to 90, with a left edge in the middle of a pixel. The
             // green strip later spans the full width only if clipping is really off.
             p.setClipRect(QRectF(50.5, 0, 150, 100), Qt::IntersectClip);
             p.fillRect(0, 0, 200, 100, Qt::red);
             p.setClipping(false);
             p.fillRect(0, 90, 200, 10, Qt::darkGreen);
         }},
        {"restore brings the earlier clip back",
         [](QPainter& p) {
             p.setClipRect(0, 0, 100, 100);
             p.save();
             // Replaces the earlier clip instead of narrowing it, as the two do not overlap. After
             // restore, the cyan must stop at x = 100.
             p.setClipRect(120, 0, 50, 50);
             p.fillRect(0, 0, 200, 100, Qt::darkYellow);
             p.restore();
             p.fillRect(0, 60, 200, 40, Qt::darkCyan);
         }},
        {"lines, a polyline and a path of lines crossing a scaled clip are cut at it",
         [](QPainter& p) {
             p.scale(2, 2);
             // Doubled by the scale, this is the rectangle (20, 20, 140, 60) given as the case's
             // `cut`.
             p.setClipRect(QRectF(10, 10, 70, 30));
             p.setPen(QPen(Qt::darkBlue, 2));
             p.drawLine(QPointF(0, 20), QPointF(100, 25));
             const QPointF zigzag[] = {{0, 50}, {30, 0}, {60, 50}, {90, 0}};
             p.drawPolyline(zigzag, 4);
             QPainterPath lines(QPointF(5, 5));
             lines.lineTo(95, 45);
             // Starts a second subpath; cutting must not join it to the end of the first line.
             lines.moveTo(5, 45);
             lines.lineTo(95, 5);
             p.setPen(QPen(Qt::darkRed, 1.5));
             p.drawPath(lines);
             p.setBrush(Qt::darkGreen);
             p.drawEllipse(QPointF(90, 25), 3, 3); // wholly outside
         },
         QRect(20, 20, 140, 60)},
        {"rotated shapes, a translucent brush, round joins, curves",
         [](QPainter& p) {
             p.translate(100, 50);
             p.rotate(30);
             p.setBrush(QColor(0, 128, 0, 128));
             p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.drawRect(-40, -20, 80, 40);
             p.drawEllipse(QPointF(0, 0), 15, 10);
             QPainterPath path(QPointF(-80, 30));
             path.cubicTo(-40, -60, 40, 60, 80, -30);
             // Without this the open curve would be filled with the green brush.
             p.setBrush(Qt::NoBrush);
             p.drawPath(path);
         }},
        {"an odd-even polygon keeps its hole; a polyline is not filled",
         [](QPainter& p) {
             p.setBrush(Qt::magenta);
             p.setPen(Qt::NoPen);
             // The sides cross one another, so the odd-even rule leaves the middle of the star
             // empty.
             const QPointF star[] = {{50, 5}, {80, 95}, {5, 35}, {95, 35}, {20, 95}};
             p.drawPolygon(star, 5, Qt::OddEvenFill);
             p.setPen(QPen(Qt::black, 2));
             // The magenta brush is still set, so a polyline wrongly treated as a polygon would
             // show as a filled triangle.
             const QPointF open[] = {{110, 10}, {190, 10}, {150, 90}};
             p.drawPolyline(open, 3);
         }},
        {"an image at its own size",
         [](QPainter& p) {
             // Red grows to the right up to 234, green downwards up to 228, and blue marks the
             // left half, so a flipped, shifted or recoloured image cannot match.
             QImage image(40, 20, QImage::Format_RGB32);
             for (int y = 0; y < 20; ++y)
                 for (int x = 0; x < 40; ++x)
                     image.setPixel(x, y, qRgb(x * 6, y * 12, x < 20 ? 255 : 0));
             p.drawImage(QPoint(30, 40), image);
         }},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = OnImage(c.draw);
        const QImage drawn = ThroughSvg(c.draw, dir.filePath(QStringLiteral("d.svg")));
        // Stops the whole test on a null image, whose pixels could not be read below. The limit of
        // 100 differing pixels is half a percent of the 20000 on the page.
        ASSERT_EQ(drawn.size(), kSize);
        // The edges of shapes may come out a little otherwise.
        EXPECT_LE(DifferingPixels(expected, drawn, c.cut, 5), 100);
        // Something was drawn at all.
        EXPECT_GT(DifferingPixels(expected, OnImage([](QPainter&) {})), 200);
    }
}

TEST(SvgDevice, CannotBeginWhereTheFileCannotBeMade) {
    TestApp();
    QTemporaryDir dir;
    // The folder "missing" is never created, so the file cannot be opened. The failure shows when
    // painting begins, not when the device is made.
    const QString path = dir.filePath(QStringLiteral("missing/d.svg"));
    const std::unique_ptr<QPaintDevice> svg = OpenSvgDevice(path, kSize, "t", "d");
    QPainter painter;
    EXPECT_FALSE(painter.begin(svg.get()));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(SvgAvailable());
}
