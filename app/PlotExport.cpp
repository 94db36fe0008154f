/*
 * Writes a drawing to a PNG, SVG or PDF file and works out the caption and file name that go with
 * it. ExportPlot wraps the view's Render in a callback, and PaintToFile opens the device for the
 * format, runs the callback on its painter and reports whether that worked. The caption and the
 * proposed name are both built from one PlotRunInfo and leave out what it does not hold.
 */
#include "app/PlotExport.h"

#include "app/PlotView.h"
#include "app/Utf8Text.h"
#include "measurement/SamplingSettings.h"
#include "platform/widgets/SvgDevice.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

namespace {

// The drawing is laid out at most this large and scaled up to a larger picture.
constexpr QSize kLayoutSize(800, 500);

// The smaller of the two ratios is taken so that neither side is laid out below the layout size:
// 1600 × 1500 gives min(2, 3) = 2 and a layout of 800 × 750. The floor of 1 lays a small picture
// out at its own size.
double ScaleFor(QSize size) {
    return std::max(1.0, std::min(size.width() / double(kLayoutSize.width()),
                                  size.height() / double(kLayoutSize.height())));
}

void Draw(const TPlotView& view, QPainter& painter, QSize size, const QString& caption) {
    const double scale = ScaleFor(size);
    painter.scale(scale, scale);
    // Rounded up so that the background still covers the last row and column when the division
    // leaves a fraction: 1001 × 700 has scale 1.25125, and 559.4 becomes 560.
    const QSize logical(static_cast<int>(std::ceil(size.width() / scale)),
                        static_cast<int>(std::ceil(size.height() / scale)));
    PlotRenderOptions options;
    options.Caption = caption;
    options.Paper = true;
    view.Render(painter, logical, options);
}

} // namespace

PlotFormat PlotFormatOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QStringLiteral("svg"))
        return PlotFormat::Svg;
    if (suffix == QStringLiteral("pdf"))
        return PlotFormat::Pdf;
    return PlotFormat::Png;
}

QString PlotFormatSuffix(PlotFormat format) {
    switch (format) {
    case PlotFormat::Svg:
        return QStringLiteral("svg");
    case PlotFormat::Pdf:
        return QStringLiteral("pdf");
    case PlotFormat::Png:
        break;
    }
    return QStringLiteral("png");
}

// Only the three known extensions are cut off, with their dot: for Png, "run.svg" becomes
// "run.png" but "run.1" becomes "run.1.png".
QString WithPlotSuffix(const QString& path, PlotFormat format) {
    const QFileInfo file(path);
    const QString suffix = file.suffix().toLower();
    QString base = path;
    if (suffix == QStringLiteral("png") || suffix == QStringLiteral("svg") ||
        suffix == QStringLiteral("pdf"))
        base.chop(suffix.size() + 1);
    return base + QLatin1Char('.') + PlotFormatSuffix(format);
}

QString PlotSettingsText(const SamplingSettings& settings, const QString& speedUnit) {
    const bool microsecond = settings.ModeLetter != "C";
    const QString unit = microsecond ? QStringLiteral("μs") : QStringLiteral("ｍs");
    // A code other than "1" or "2" reads as no conversion.
    QString conversion = QStringLiteral("無変換");
    if (settings.ConvCode == "1")
        conversion = QStringLiteral("濃度");
    else if (settings.ConvCode == "2")
        conversion = QStringLiteral("電圧");
    return unit + QStringLiteral("  間隔 ") + Text(settings.IntervalText) + unit +
           QStringLiteral("  点数 ") + Text(settings.CountText) + QStringLiteral("  速度 ") +
           Text(settings.SpeedText) + speedUnit + QStringLiteral("  ") + conversion;
}

QString PlotCaption(const PlotRunInfo& info) {
    QStringList parts;
    if (!info.Note.isEmpty())
        parts << QStringLiteral("メモ ") + info.Note;
    if (info.Started.isValid())
        parts << QStringLiteral("測定開始 ") +
                     info.Started.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    if (!info.Settings.isEmpty())
        parts << info.Settings;
    if (!info.DataFile.isEmpty())
        parts << QStringLiteral("データ ") + QFileInfo(info.DataFile).fileName();
    return parts.join(QStringLiteral("    "));
}

QString ProposedPlotPath(const PlotRunInfo& info, const QString& folder, PlotFormat format) {
    if (!info.DataFile.isEmpty()) {
        // Only the last extension of the data file goes: "run.a.csv" proposes "run.a.png" in the
        // same folder.
        const QFileInfo data(info.DataFile);
        return WithPlotSuffix(data.dir().filePath(data.completeBaseName()), format);
    }
    const QString name = info.Started.isValid()
                             ? QStringLiteral("torvex-") + info.Started.toLocalTime().toString(
                                                               QStringLiteral("yyyyMMdd-HHmmss"))
                             : QStringLiteral("torvex-graph");
    return WithPlotSuffix(QDir(folder.isEmpty() ? QDir::currentPath() : folder).filePath(name),
                          format);
}

bool PaintToFile(const QString& path, PlotFormat format, QSize size, const QString& title,
                 const QString& description, const std::function<void(QPainter&)>& draw) {
    if (size.isEmpty())
        return false;
    switch (format) {
    case PlotFormat::Png: {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            draw(painter);
        }
        return image.save(path, "PNG");
    }
    case PlotFormat::Svg: {
        // The device is declared before the painter so that it outlives it on each way out.
        const std::unique_ptr<QPaintDevice> svg = OpenSvgDevice(path, size, title, description);
        QPainter painter;
        if (!svg || !painter.begin(svg.get()))
            return false;
        draw(painter);
        // Ending the painter finishes the drawing, so its result decides whether the export
        // succeeded.
        return painter.end();
    }
    case PlotFormat::Pdf: {
        QPdfWriter pdf(path);
        // At 96 dpi, with the page measured as size / 96 inches and no margins, one painter unit
        // is one pixel of `size`: 960 × 480 gives a page of 10 × 5 inches.
        pdf.setResolution(96);
        pdf.setPageSize(QPageSize(QSizeF(size) / 96.0, QPageSize::Inch));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("TORVEX"));
        QPainter painter;
        if (!painter.begin(&pdf))
            return false;
        draw(painter);
        return painter.end();
    }
    }
    return false;
}

bool ExportPlot(const TPlotView& view, const QString& path, PlotFormat format, QSize size,
                const QString& caption) {
    // The captures by reference hold because PaintToFile runs the callback before it returns.
    return PaintToFile(path, format, size, QStringLiteral("グラフ"), caption,
                       [&](QPainter& painter) { Draw(view, painter, size, caption); });
}
