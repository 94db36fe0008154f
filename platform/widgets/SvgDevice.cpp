/*
 * Turns QPainter calls into SVG markup by way of a paint device that owns a paint engine. Before a
 * drawing call QPainter passes the changed state to updateState, which keeps copies; the draw
 * method then builds a style from those copies and an element from its geometry, and hands both to
 * Element. Element appends to one body in memory, opening and closing groups as clip, style or
 * transform change. The output file is opened in begin, but markup is written to it only in end,
 * which closes the open groups and commits.
 */
#include "platform/widgets/SvgDevice.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontInfo>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QSaveFile>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Serves both the device metrics and the conversion of point sizes in drawTextItem, so the two
// must stay on one value for text to keep the size it was laid out in.
constexpr int kDpi = 96;

// A number as SVG writes it, whatever the locale: the shortest form of 8 significant digits.
QByteArray Number(double value) {
    // Infinity and NaN have no form in SVG. The small limit also turns rounding residue, such as
    // the 6e-17 that a cosine of 90 degrees leaves, into a plain 0.
    if (!std::isfinite(value) || std::abs(value) < 1e-9)
        return QByteArrayLiteral("0");
    // The 'g' format drops trailing zeros and changes to an exponent for large values: 0.5 stays
    // 0.5, while 123456789 becomes 1.2345679e+08, which SVG attributes accept.
    return QByteArray::number(value, 'g', 8);
}

QByteArray Point(QPointF point) {
    return Number(point.x()) + ' ' + Number(point.y());
}

// Text for XML content and attribute values, in UTF-8: the five markup characters as
// entities, line breaks and tabs as character references (attribute values keep them then),
// and what XML 1.0 cannot carry (other control characters, lone surrogates, U+FFFE and
// U+FFFF) left out.
QByteArray Escaped(const QString& text) {
    QByteArray out;
    // A UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for its two
    // units). Entities can be longer, and the array then simply grows.
    out.reserve(text.size() * 3);
    const char16_t* const end = reinterpret_cast<const char16_t*>(text.constData()) + text.size();
    for (const char16_t* c = reinterpret_cast<const char16_t*>(text.constData()); c < end; ++c) {
        char32_t code = *c;
        if (QChar::isHighSurrogate(code)) {
            if (c + 1 < end && QChar::isLowSurrogate(c[1])) {
                code = QChar::surrogateToUcs4(code, c[1]);
                // The low half has been used up with the high one, so the loop must not meet it
                // again as a lone surrogate.
                ++c;
            } else {
                continue;
            }
        } else if (QChar::isLowSurrogate(code)) {
            continue;
        }
        // Inside this switch `continue` goes on to the next character of the loop, so a character
        // written as an entity does not reach the append at the bottom as well.
        switch (code) {
        case U'&':
            out += "&amp;";
            continue;
        case U'<':
            out += "&lt;";
            continue;
        case U'>':
            out += "&gt;";
            continue;
        case U'"':
            out += "&quot;";
            continue;
        case U'\'':
            out += "&apos;";
            continue;
        case U'\t':
            out += "&#9;";
            continue;
        case U'\n':
            out += "&#10;";
            continue;
        case U'\r':
            out += "&#13;";
            continue;
        default:
            break;
        }
        // Tab, line feed and carriage return have been handled above, so what is still below 0x20
        // here is not allowed in XML 1.0.
        if (code < 0x20 || code == 0xFFFE || code == 0xFFFF)
            continue;
        out += QString::fromUcs4(&code, 1).toUtf8();
    }
    return out;
}

// `name="value"` with a space before it.
QByteArray Attribute(const char* name, const QByteArray& value) {
    return QByteArray(" ") + name + "=\"" + value + '"';
}

// This form has no alpha; Paint writes the alpha as an attribute of its own.
QByteArray ColourText(const QColor& colour) {
    return colour.name(QColor::HexRgb).toLatin1();
}

// The paint of a colour: `colour` as the value of `name`, with `opacityName` below one.
QByteArray Paint(const char* name, const char* opacityName, const QColor& colour, double opacity) {
    QByteArray out = Attribute(name, ColourText(colour));
    // The colour's alpha and the painter's opacity multiply: a half transparent colour at opacity
    // 0.5 is written with 0.25.
    const double alpha = colour.alphaF() * opacity;
    if (alpha < 1.0)
        out += Attribute(opacityName, Number(alpha));
    return out;
}

// Walks the elements with `start` at the move that began the current subpath. A curve is stored as
// one CurveTo element followed by two data elements, which are read together. An empty path gives
// an empty string.
QByteArray PathData(const QPainterPath& path) {
    QByteArray d;
    int start = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            d += (d.isEmpty() ? "M" : " M") + Point(element);
            start = i;
            break;
        case QPainterPath::LineToElement:
            d += " L" + Point(element);
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < path.elementCount()) {
                d += " C" + Point(element) + ' ' + Point(path.elementAt(i + 1)) + ' ' +
                     Point(path.elementAt(i + 2));
                // Steps onto the curve's end point, so that the test for a closed subpath below
                // compares that point and not a control point.
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
        // A subpath that ends where it began is stroked closed, as QPainter strokes it.
        const bool last = i + 1 == path.elementCount() ||
                          path.elementAt(i + 1).type == QPainterPath::MoveToElement;
        // At least two elements must follow the move, so a single line of no length (M 0 0 L 0 0)
        // is left open, while a triangle back to its first point is closed.
        if (last && i - start >= 2 && QPointF(path.elementAt(i)) == QPointF(path.elementAt(start)))
            d += " Z";
    }
    return d;
}

// Whether `path` is one rectangle with sides along the axes.
bool IsRectangle(const QPainterPath& path) {
    // QPainterPath::addRect gives five elements, the last back at the first corner. Four are
    // enough here because the loop below wraps round to the start. An empty path is no rectangle.
    const int n = path.elementCount();
    if (n < 4)
        return false;
    // Sides along the axes to within a millionth of a pixel (the clip's intersections round).
    constexpr double kNear = 1e-6;
    // Sums twice the signed area with the shoelace formula; the sign depends on the direction of
    // the outline, hence the absolute value at the end.
    double twiceArea = 0;
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i), next = path.elementAt((i + 1) % n);
        if (e.type != (i == 0 ? QPainterPath::MoveToElement : QPainterPath::LineToElement))
            return false;
        if (std::abs(e.x - next.x) > kNear && std::abs(e.y - next.y) > kNear)
            return false;
        twiceArea += e.x * next.y - next.x * e.y;
    }
    const QRectF bounds = path.boundingRect();
    const double area = bounds.width() * bounds.height();
    // With axis-parallel sides, an outline is taken as a rectangle when it fills its bounding box.
    // An L shape made of a 10 by 10 square less a 5 by 5 corner has area 75 against 100 and fails.
    return std::abs(std::abs(twiceArea) / 2 - area) <= kNear * std::max(1.0, area);
}

bool Overlap(const QRectF& a, const QRectF& b) {
    // Touching edges count as overlap, and so do rectangles without width or height, such as the
    // bounds of a vertical line. QRectF::intersects would reject those and lose the line.
    const QRectF p = a.normalized(), q = b.normalized();
    return p.left() <= q.right() && q.left() <= p.right() && p.top() <= q.bottom() &&
           q.top() <= p.bottom();
}

// Cuts the segment from `a` to `b` to `r`; false when none of it is inside.
bool CutSegment(QPointF& a, QPointF& b, const QRectF& r) {
    // Liang-Barsky clipping: the segment is from + t * delta, and it is inside edge k where t *
    // p[k] <= q[k]. From (-5, 5) to (15, 5) in a square from 0 to 10, the left edge gives t0 =
    // 0.25 and the right edge t1 = 0.75, so the ends become (0, 5) and (10, 5).
    const QPointF from = a, delta = b - a;
    double t0 = 0, t1 = 1;
    const double p[4] = {-delta.x(), delta.x(), -delta.y(), delta.y()};
    const double q[4] = {from.x() - r.left(), r.right() - from.x(), from.y() - r.top(),
                         r.bottom() - from.y()};
    for (int k = 0; k < 4; ++k) {
        // The segment runs parallel to this edge, so it lies wholly on one side and there is
        // nothing to divide by.
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        const double t = q[k] / p[k];
        // A negative p means the segment enters across this edge and can only raise t0; a positive
        // one means it leaves and can only lower t1. Once the two would cross, nothing is inside.
        if (p[k] < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
    }
    // An end that was not cut keeps its exact coordinates. CutPolyline relies on this when it
    // compares the end of one segment with the start of the next.
    if (t0 > 0)
        a = from + t0 * delta;
    if (t1 < 1)
        b = from + t1 * delta;
    return true;
}

// The runs of a polyline that lie inside `r`.
std::vector<QPolygonF> CutPolyline(const QPointF* points, int count, const QRectF& r) {
    std::vector<QPolygonF> runs;
    for (int i = 0; i + 1 < count; ++i) {
        QPointF a = points[i], b = points[i + 1];
        if (!CutSegment(a, b, r))
            continue;
        // A vertex inside `r` is shared by two segments and continues the run. Through (0, 5), (5,
        // 5) and (20, 5) with a right edge at 10, one run results: (0, 5), (5, 5), (10, 5). Where
        // the line leaves and comes back, the points differ and a new run begins.
        if (!runs.empty() && runs.back().last() == a)
            runs.back().append(b);
        else
            runs.push_back(QPolygonF{a, b});
    }
    return runs;
}

QByteArray PointList(const QPointF* points, int count) {
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += (i ? " " : "") + Number(points[i].x()) + ',' + Number(points[i].y());
    return list;
}

// The font's families for a viewer: the one the text was laid out in, the one asked for when
// that differs (an alias such as "Sans Serif"), then the generic family of its kind.
QByteArray FontFamilies(const QFont& font) {
    QStringList names{QFontInfo(font).family()};
    if (!names.contains(font.family()))
        names << font.family();
    QString families;
    // An apostrophe in a name gets a backslash, as in a quoted CSS string. Every name ends in a
    // comma, so the generic family must follow. Escaping for XML comes last, over the whole list.
    for (const QString& name : names)
        families += QLatin1Char('\'') +
                    QString(name).replace(QLatin1Char('\''), QStringLiteral("\\'")) +
                    QStringLiteral("', ");
    switch (font.styleHint()) {
    case QFont::Serif:
        families += QStringLiteral("serif");
        break;
    case QFont::Monospace:
    case QFont::TypeWriter:
        families += QStringLiteral("monospace");
        break;
    default:
        families += QStringLiteral("sans-serif");
        break;
    }
    return Escaped(families);
}

// Encoded in memory so that drawImage can embed the picture in the drawing itself as base64 text.
QByteArray Png(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

class SvgEngine final : public QPaintEngine {
public:
    // The two transform features make QPainter hand over shapes and pixmaps in their own
    // coordinates; the engine writes the transform on the group instead. ConstantOpacity likewise
    // leaves the opacity to the engine.
    SvgEngine(QString path, QSize size, QString title, QString description)
        : QPaintEngine(PrimitiveTransform | PixmapTransform | AlphaBlend | PainterPaths |
                       Antialiasing | ConstantOpacity),
          file_(std::move(path)), size_(size), title_(std::move(title)),
          description_(std::move(description)) {}

    bool begin(QPaintDevice*) override {
        if (!file_.open(QIODevice::WriteOnly))
            return false;
        // The flags below describe which groups are open in body_, so they are reset with it.
        // writtenClip_ and group_ may keep old values, as they are read only while their flags are
        // set.
        body_.clear();
        clipWritten_ = false;
        groupOpen_ = false;
        clipCount_ = 0;
        pen_ = QPen();
        brush_ = QBrush();
        transform_ = QTransform();
        opacity_ = 1.0;
        antialiased_ = false;
        clipOn_ = clipEnabled_ = clipIsRect_ = false;
        clip_ = QPainterPath();
        return true;
    }

    bool end() override {
        // Must come before body_ is written, since it appends the closing tags of the groups still
        // open.
        CloseGroups();
        QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
        head += "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\"" +
                Attribute("width", QByteArray::number(size_.width())) +
                Attribute("height", QByteArray::number(size_.height())) +
                Attribute("viewBox", "0 0 " + QByteArray::number(size_.width()) + ' ' +
                                         QByteArray::number(size_.height())) +
                ">\n";
        head += "<title>" + Escaped(title_) + "</title>\n";
        head += "<desc>" + Escaped(description_) + "</desc>\n";
        // The results of the writes are not looked at one by one: QSaveFile remembers a failed
        // write, and commit then returns false and leaves the target as it was.
        file_.write(head);
        file_.write(body_);
        file_.write("</svg>\n");
        body_.clear();
        return file_.commit();
    }

    Type type() const override { return User; }

    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags flags = state.state();
        if (flags & DirtyPen)
            pen_ = state.pen();
        if (flags & DirtyBrush)
            brush_ = state.brush();
        // Has to be taken over before the clip flags below, because SetClip maps the new clip
        // through transform_.
        if (flags & DirtyTransform)
            transform_ = state.transform();
        if (flags & DirtyOpacity)
            opacity_ = state.opacity();
        if (flags & DirtyHints)
            antialiased_ = state.renderHints().testFlag(QPainter::Antialiasing);
        // A clip is given in the coordinates of the transform at the time it was set: it is
        // kept in the device's.
        if (flags & DirtyClipRegion) {
            QPainterPath path;
            path.addRegion(state.clipRegion());
            SetClip(path, state.clipOperation());
        }
        if (flags & DirtyClipPath)
            SetClip(state.clipPath(), state.clipOperation());
        // Kept apart from clipOn_, so that switching clipping off and on again brings back the
        // same clip.
        if (flags & DirtyClipEnabled)
            clipEnabled_ = state.isClipEnabled();
    }

    void drawPath(const QPainterPath& path) override {
        const std::optional<QRectF> cut = CutRect(StrokeMargin());
        // The control points' rectangle encloses the curves and is cheaper than their exact
        // bounds. It may keep a path that is just outside, but drops none that is visible.
        if (cut && !Overlap(path.controlPointRect(), *cut))
            return;
        // Straight lines, stroked only, are cut to the clip as a polyline is.
        if (cut && brush_.style() == Qt::NoBrush && pen_.style() == Qt::SolidLine &&
            !cut->contains(path.controlPointRect())) {
            const QList<QPolygonF> parts = path.toSubpathPolygons();
            int elements = 0;
            for (const QPolygonF& part : parts)
                elements += part.size();
            // A move or a line gives one point, whereas the three elements of a curve are
            // flattened into a number of points of its own. Equal counts are taken to mean
            // straight lines only; otherwise the path is written whole below.
            if (elements == path.elementCount()) {
                for (const QPolygonF& part : parts)
                    drawPolygon(part.constData(), part.size(), PolylineMode);
                return;
            }
        }
        QByteArray rule;
        if (brush_.style() != Qt::NoBrush)
            rule =
                Attribute("fill-rule", path.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero");
        Element(Shape(true), "<path" + rule + Attribute("d", PathData(path)) + "/>");
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        const std::optional<QRectF> cut = CutRect(StrokeMargin());
        const QRectF bounds =
            count > 0 ? QPolygonF(QList<QPointF>(points, points + count)).boundingRect() : QRectF();
        if (cut && !Overlap(bounds, *cut))
            return;
        if (mode == PolylineMode) {
            // A polyline is open and is not filled, whatever brush is set.
            const QByteArray shape = Shape(false);
            // Only solid lines are cut, as a cut would start the dash pattern at another place.
            // Polygons, further down, are written whole and left to the clip path.
            if (cut && pen_.style() == Qt::SolidLine && !cut->contains(bounds)) {
                for (const QPolygonF& run : CutPolyline(points, count, *cut))
                    Element(shape, "<polyline" +
                                       Attribute("points", PointList(run.constData(), run.size())) +
                                       "/>");
                return;
            }
            Element(shape, "<polyline" + Attribute("points", PointList(points, count)) + "/>");
            return;
        }
        const QByteArray list = PointList(points, count);
        const QByteArray rule = Attribute("fill-rule", mode == OddEvenMode ? "evenodd" : "nonzero");
        Element(Shape(true), "<polygon" + rule + Attribute("points", list) + "/>");
    }

    void drawLines(const QLineF* lines, int count) override {
        // The state cannot change within one call, so the style is built once and the lines share
        // a group.
        const QByteArray shape = Shape(false);
        const std::optional<QRectF> cut = CutRect(StrokeMargin());
        for (int i = 0; i < count; ++i) {
            QPointF a = lines[i].p1(), b = lines[i].p2();
            if (cut) {
                // A dashed line keeps its ends, so that its dashes stay where they were.
                QPointF from = a, to = b;
                if (!CutSegment(from, to, *cut))
                    continue;
                if (pen_.style() == Qt::SolidLine) {
                    a = from;
                    b = to;
                }
            }
            Element(shape, "<line" + Attribute("x1", Number(a.x())) +
                               Attribute("y1", Number(a.y())) + Attribute("x2", Number(b.x())) +
                               Attribute("y2", Number(b.y())) + "/>");
        }
    }

    void drawRects(const QRectF* rects, int count) override {
        const QByteArray shape = Shape(true);
        const std::optional<QRectF> cut = CutRect(StrokeMargin());
        for (int i = 0; i < count; ++i) {
            QRectF r = rects[i].normalized();
            if (cut) {
                if (!Overlap(r, *cut))
                    continue;
                // A filled rectangle without an outline is cut exactly.
                if (pen_.style() == Qt::NoPen) {
                    // Without a pen the margin is 0, so `cut` is the clip itself: a rectangle from
                    // -5 to 15 in a clip from 0 to 10 becomes 0 to 10. With a pen this would draw
                    // an outline along the cut. One that merely touches the clip passes Overlap
                    // but is empty here.
                    r = r.intersected(*cut);
                    if (r.isEmpty())
                        continue;
                }
            }
            Element(shape, "<rect" + Attribute("x", Number(r.x())) + Attribute("y", Number(r.y())) +
                               Attribute("width", Number(r.width())) +
                               Attribute("height", Number(r.height())) + "/>");
        }
    }

    void drawEllipse(const QRectF& rect) override {
        const QRectF r = rect.normalized();
        if (const std::optional<QRectF> cut = CutRect(StrokeMargin()); cut && !Overlap(r, *cut))
            return;
        // SVG wants the centre and half the extents: a rectangle at (10, 20) of 30 by 40 gives
        // centre (25, 40) and radii 15 and 20.
        Element(Shape(true), "<ellipse" + Attribute("cx", Number(r.center().x())) +
                                 Attribute("cy", Number(r.center().y())) +
                                 Attribute("rx", Number(r.width() / 2)) +
                                 Attribute("ry", Number(r.height() / 2)) + "/>");
    }

    void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) override {
        drawImage(rect, pixmap.toImage(), source, Qt::AutoColor);
    }

    void drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags) override {
        // Rounded outwards to whole pixels, so a source from 0.5 to 10.5 takes in pixels 0 to 10.
        // The copy is made only when less or more than the whole image is asked for.
        const QRect part = source.toAlignedRect();
        const QImage shown = part == image.rect() ? image : image.copy(part);
        QByteArray style;
        // An image has no fill or stroke to carry the opacity, so it gets the general attribute.
        if (opacity_ < 1.0)
            style = Attribute("opacity", Number(opacity_));
        // QPainter stretches the image to the target rectangle; without `none` a viewer would keep
        // its proportions and leave margins.
        Element(style, "<image" + Attribute("x", Number(rect.x())) +
                           Attribute("y", Number(rect.y())) +
                           Attribute("width", Number(rect.width())) +
                           Attribute("height", Number(rect.height())) +
                           Attribute("preserveAspectRatio", "none") +
                           Attribute("xlink:href", "data:image/png;base64," + Png(shown)) + "/>");
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QFont font = item.font();
        QByteArray style = Attribute("font-family", FontFamilies(font));
        // A font set in points reports no pixel size, so it is converted: 12 points at 96 dpi are
        // 16 pixels.
        const double pixels =
            font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * kDpi / 72.0;
        style += Attribute("font-size", Number(pixels));
        if (font.weight() != QFont::Normal)
            style += Attribute("font-weight", QByteArray::number(font.weight()));
        if (font.style() != QFont::StyleNormal)
            style +=
                Attribute("font-style", font.style() == QFont::StyleItalic ? "italic" : "oblique");
        QByteArray decoration;
        if (item.renderFlags() & QTextItem::Underline)
            decoration += " underline";
        if (item.renderFlags() & QTextItem::Overline)
            decoration += " overline";
        if (item.renderFlags() & QTextItem::StrikeOut)
            decoration += " line-through";
        // Each part was added with a space in front; the first of these is dropped.
        if (!decoration.isEmpty())
            style += Attribute("text-decoration", decoration.mid(1));
        // QPainter draws text in the pen's colour, while SVG text is coloured by its fill; a
        // stroke would thicken the letters.
        style +=
            Paint("fill", "fill-opacity", pen_.color(), opacity_) + Attribute("stroke", "none");
        // The position is the start of the baseline in Qt and SVG alike. Without xml:space a
        // viewer would merge runs of spaces.
        Element(style, "<text xml:space=\"preserve\"" + Attribute("x", Number(p.x())) +
                           Attribute("y", Number(p.y())) + '>' + Escaped(item.text()) + "</text>");
    }

private:
    void SetClip(const QPainterPath& path, Qt::ClipOperation operation) {
        if (operation == Qt::NoClip) {
            clipOn_ = false;
            clip_ = QPainterPath();
            return;
        }
        const QPainterPath mapped = transform_.map(path);
        // Both paths are in device coordinates here, so they can be intersected even if the
        // transform changed in between. An intersection with no clip set simply takes the new
        // path.
        clip_ = operation == Qt::IntersectClip && clipOn_ ? clip_.intersected(mapped) : mapped;
        clipOn_ = true;
        clipIsRect_ = IsRectangle(clip_);
    }

    // The clip, widened by `margin`, in the current coordinates where it is a rectangle there:
    // what lies outside it is left out and what crosses it is cut, besides the clip path, as
    // viewers of SVG Tiny (Qt's own before 6.7) ignore clip paths.
    std::optional<QRectF> CutRect(double margin) const {
        // No value means that the caller writes its shape uncut. Under rotation or shear the clip
        // is no upright rectangle in the current coordinates, so its bounds there would not match
        // it.
        if (!clipOn_ || !clipEnabled_ || !clipIsRect_ || transform_.type() > QTransform::TxScale)
            return std::nullopt;
        // The margin is in current coordinates, so it is added after mapping: a clip from 0 to 100
        // under a scale of 2 becomes 0 to 50, and with a margin of 1, -1 to 51.
        return transform_.inverted()
            .mapRect(clip_.boundingRect())
            .adjusted(-margin, -margin, margin, margin);
    }

    // How far past a shape its outline reaches, in the current coordinates.
    double StrokeMargin() const {
        if (pen_.style() == Qt::NoPen)
            return 0;
        // The whole width, not half: the corner of a square cap lies about 0.71 widths from the
        // line's end, so the cap of a line cut at this margin stays outside the clip.
        const double width = pen_.widthF() > 0 ? pen_.widthF() : 1.0;
        if (!pen_.isCosmetic())
            return width;
        // The smaller scale gives the larger reach: one device pixel at scales 0.5 and 2 is 2
        // units. Other transforms need no care, as CutRect returns nothing for them.
        const double scale = std::min(std::abs(transform_.m11()), std::abs(transform_.m22()));
        return scale > 0 ? width / scale : width;
    }

    // The fill and stroke of a shape: filled with the brush, when `filled`, and stroked with
    // the pen.
    QByteArray Shape(bool filled) const {
        QByteArray out;
        // `none` has to be written out, because SVG fills shapes with black by default.
        if (filled && brush_.style() != Qt::NoBrush)
            out += Paint("fill", "fill-opacity", brush_.color(), opacity_);
        else
            out += Attribute("fill", "none");
        if (pen_.style() == Qt::NoPen) {
            out += Attribute("stroke", "none");
            return out;
        }
        out += Paint("stroke", "stroke-opacity", pen_.color(), opacity_);
        // A cosmetic pen is as wide on the device whatever the transform; width 0 is one pixel.
        const double width = pen_.widthF() > 0 ? pen_.widthF() : 1.0;
        out += Attribute("stroke-width", Number(width));
        if (pen_.isCosmetic())
            out += Attribute("vector-effect", "non-scaling-stroke");
        switch (pen_.capStyle()) {
        case Qt::FlatCap:
            out += Attribute("stroke-linecap", "butt");
            break;
        case Qt::RoundCap:
            out += Attribute("stroke-linecap", "round");
            break;
        default:
            out += Attribute("stroke-linecap", "square");
            break;
        }
        switch (pen_.joinStyle()) {
        case Qt::RoundJoin:
            out += Attribute("stroke-linejoin", "round");
            break;
        case Qt::MiterJoin:
        case Qt::SvgMiterJoin:
            out += Attribute("stroke-linejoin", "miter") +
                   Attribute("stroke-miterlimit", Number(pen_.miterLimit()));
            break;
        default:
            out += Attribute("stroke-linejoin", "bevel");
            break;
        }
        // The dashes are in the pen's widths.
        if (pen_.style() != Qt::SolidLine) {
            QByteArray dashes;
            // SVG takes lengths, not multiples of the width: a pattern of 4, 2 with a pen 2 wide
            // is written as 8,4.
            for (const qreal dash : pen_.dashPattern())
                dashes += (dashes.isEmpty() ? "" : ",") + Number(dash * width);
            if (!dashes.isEmpty())
                out += Attribute("stroke-dasharray", dashes);
            if (pen_.dashOffset() != 0)
                out += Attribute("stroke-dashoffset", Number(pen_.dashOffset() * width));
        }
        return out;
    }

    // Writes `element` inside a group of the current clip, transform and rendering hint with
    // `style`, opening new groups when they differ from the last element's.
    void Element(const QByteArray& style, const QByteArray& element) {
        const bool clipped = clipOn_ && clipEnabled_;
        if (clipped != clipWritten_ || (clipped && clip_ != writtenClip_)) {
            // Closing also clears groupOpen_, so a style group is opened anew inside the new clip
            // even when its attributes are unchanged.
            CloseGroups();
            if (clipped) {
                // The counter only goes up during a drawing, so ids stay unique; a clip that
                // returns later is defined again under a new one.
                const QByteArray id = "clip" + QByteArray::number(++clipCount_);
                // In definitions: a viewer that knows no clip paths draws nothing of them.
                body_ += "<defs><clipPath" + Attribute("id", id) + "><path" +
                         Attribute("d", PathData(clip_)) +
                         Attribute("clip-rule",
                                   clip_.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero") +
                         "/></clipPath></defs>\n<g" + Attribute("clip-path", "url(#" + id + ')') +
                         ">\n";
                writtenClip_ = clip_;
            }
            clipWritten_ = clipped;
        }
        QByteArray group = style;
        // The order is that of SVG's matrix(a b c d e f): a move by (10, 20) gives matrix(1 0 0 1
        // 10 20).
        if (!transform_.isIdentity())
            group +=
                Attribute("transform",
                          "matrix(" + Number(transform_.m11()) + ' ' + Number(transform_.m12()) +
                              ' ' + Number(transform_.m21()) + ' ' + Number(transform_.m22()) +
                              ' ' + Number(transform_.dx()) + ' ' + Number(transform_.dy()) + ')');
        if (!antialiased_)
            group += Attribute("shape-rendering", "crispEdges");
        // Compared as text, so anything that affects the look of an element must be part of
        // `group`; otherwise the element would join a group with other attributes.
        if (!groupOpen_ || group != group_) {
            if (groupOpen_)
                body_ += "</g>\n";
            body_ += "<g" + group + ">\n";
            group_ = group;
            groupOpen_ = true;
        }
        body_ += element + '\n';
    }

    // The style group lies inside the clip's and is closed first. With no group open this writes
    // nothing.
    void CloseGroups() {
        if (groupOpen_)
            body_ += "</g>\n";
        groupOpen_ = false;
        if (clipWritten_)
            body_ += "</g>\n";
        clipWritten_ = false;
    }

    QSaveFile file_;
    QSize size_;
    QString title_, description_;
    // The elements so far, held until end() puts the head before them.
    QByteArray body_;
    QPen pen_;
    QBrush brush_;
    QTransform transform_;
    double opacity_ = 1.0;
    bool antialiased_ = false;
    // A clip applies when it is both set (clipOn_) and enabled. clipIsRect_ is derived from clip_,
    // so a change to the path has to go through SetClip or reset.
    bool clipOn_ = false, clipEnabled_ = false, clipIsRect_ = false;
    QPainterPath clip_;
    // What the open groups stand for.
    bool clipWritten_ = false;
    // Meaningful only while clipWritten_ is set, as group_ is only while groupOpen_ is.
    QPainterPath writtenClip_;
    int clipCount_ = 0;
    bool groupOpen_ = false;
    QByteArray group_;
};

// Owns its engine, so the device has to outlive the painter that draws on it. Its metrics tell
// QPainter the size and resolution to lay text out for.
class SvgDevice final : public QPaintDevice {
public:
    SvgDevice(const QString& path, QSize size, const QString& title, const QString& description)
        : engine_(path, size, title, description), size_(size) {}
    ~SvgDevice() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            // At 96 dpi, 800 pixels are 211.67 mm, reported as 212.
            return qRound(size_.width() * 25.4 / kDpi);
        case PdmHeightMM:
            return qRound(size_.height() * 25.4 / kDpi);
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return kDpi;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is the pixel ratio in fixed point, so a ratio of 1 is the scale factor
            // itself.
            return static_cast<int>(devicePixelRatioFScale());
        default:
            break;
        }
        return 0;
    }

private:
    // Mutable because paintEngine is const in QPaintDevice yet has to return an engine that can be
    // changed.
    mutable SvgEngine engine_;
    QSize size_;
};

} // namespace

std::unique_ptr<QPaintDevice> OpenSvgDevice(const QString& path, QSize size, const QString& title,
                                            const QString& description) {
    // No file is touched here; it is opened when a painter begins, and that is where a bad path
    // shows.
    return std::make_unique<SvgDevice>(path, size, title, description);
}

bool SvgAvailable() {
    return true;
}
