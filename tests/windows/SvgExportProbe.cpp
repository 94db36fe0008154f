// Writes SVG drawings the same way in the Linux and the Windows build, for svg-under-wine.sh
// to compare:
//   svg_export_probe FOLDER
// FOLDER/drawing.svg: shapes, dashed and capped pens, transforms, clips, an image and text at
// fixed places (nothing that depends on the fonts' measures but the font's name);
// FOLDER/グラフ.svg: a graph as the export dialog saves it, its caption with markup characters
// and Japanese. Exit 0 when both were written.
#include "app/PlotExport.h"
#include "app/PlotView.h"
#include "platform/widgets/SvgDevice.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool WriteDrawing(const QString& path) {
    const std::unique_ptr<QPaintDevice> svg = OpenSvgDevice(
        path, QSize(300, 200), QStringLiteral("図 <1> & \"2\""), QStringLiteral("説明 'a' < b"));
    QPainter p;
    if (!p.begin(svg.get()))
        return false;
    p.fillRect(QRect(0, 0, 300, 200), Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    p.setPen(QPen(QColor(10, 20, 30), 3, Qt::DashDotLine, Qt::RoundCap, Qt::MiterJoin));
    p.drawLine(QPointF(10, 10), QPointF(290, 12.5));
    p.setPen(QPen(QColor(200, 0, 0, 128), 0));
    p.setBrush(QColor(0, 100, 0, 60));
    p.drawRect(QRectF(20.25, 30, 100, 40));
    p.drawEllipse(QPointF(200, 60), 30, 15);
    p.save();
    p.translate(150, 100);
    p.rotate(-30);
    p.scale(1.5, 1.5);
    QPainterPath wave(QPointF(-20, 0));
    wave.cubicTo(-10, -30, 10, 30, 20, 0);
    wave.closeSubpath();
    p.setPen(QPen(Qt::blue, 1.2, Qt::DotLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(wave);
    p.setPen(Qt::black);
    p.drawText(QPointF(-20, 20), QStringLiteral("回転 & <text>"));
    p.restore();
    p.setClipRect(QRect(30, 120, 200, 60));
    p.setPen(QPen(Qt::darkMagenta, 2));
    const QPointF zigzag[] = {{0, 190}, {60, 100}, {120, 190}, {180, 110}, {300, 150}};
    p.drawPolyline(zigzag, 5);
    p.fillRect(QRectF(200, 100, 80, 90), QColor(255, 128, 0, 100));
    p.setClipping(false);
    QImage image(8, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, qRgba(x * 32, y * 64, 128, 255 - x * 16));
    p.drawImage(QRectF(250, 170, 40, 20), image);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 11, QFont::Bold, true));
    p.drawText(QPointF(10, 195), QStringLiteral("測定 \"1\" & 'b'"));
    return p.end();
}

bool WriteGraph(const QString& path) {
    TPlotView view;
    std::vector<double> samples(300);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(i / 20.0) * 100 + static_cast<double>(i % 5);
    view.ShowRun(samples, PlotAxis{}, 1.5, 70);
    return ExportPlot(view, path, PlotFormat::Svg, QSize(1000, 600),
                      QStringLiteral("メモ 試料 <A> & \"B\"    測定開始 2026/12/16 14:06:37"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: svg_export_probe FOLDER\n");
        return 2;
    }
    const QDir folder(arguments.at(1));
    if (!WriteDrawing(folder.filePath(QStringLiteral("drawing.svg")))) {
        std::fprintf(stderr, "svg_export_probe: drawing.svg not written\n");
        return 1;
    }
    if (!WriteGraph(folder.filePath(QStringLiteral("グラフ.svg")))) {
        std::fprintf(stderr, "svg_export_probe: the graph not written\n");
        return 1;
    }
    return 0;
}
