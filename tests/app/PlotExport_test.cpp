#include "app/PlotExport.h"
#include "app/PlotExportDialog.h"
#include "app/PlotView.h"
#include "app/PlotWindow.h"
#include "measurement/SamplingSettings.h"
#include "tests/support/QtEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so nothing here may
// do so.
[[maybe_unused]] const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment("plot_export_test"));

// A file that cannot be opened gives an empty array, so the caller's content checks fail instead
// of the helper.
QByteArray Slurp(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The SVG drawing at `path` as a viewer draws it on white at `size`.
QImage RenderedSvg(const QString& path, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QImage ExportedPng(const TPlotView& view, const QString& path, QSize size) {
    if (!ExportPlot(view, path, PlotFormat::Png, size, {}))
        return {};
    return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// How many of the 8 × 8 blocks inside `area` differ between the two pictures by more than
// `tolerance` in a colour channel's mean (blocks, as a viewer draws lines smooth that the PNG
// draws sharp: the ink is the same, spread otherwise).
int DifferingBlocks(const QImage& a, const QImage& b, QRect area, int tolerance) {
    constexpr int kBlock = 8;
    int differing = 0;
    for (int by = area.top(); by + kBlock <= area.bottom(); by += kBlock)
        for (int bx = area.left(); bx + kBlock <= area.right(); bx += kBlock) {
            int sum[3] = {0, 0, 0};
            for (int y = by; y < by + kBlock; ++y)
                for (int x = bx; x < bx + kBlock; ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    sum[0] += qRed(p) - qRed(q);
                    sum[1] += qGreen(p) - qGreen(q);
                    sum[2] += qBlue(p) - qBlue(q);
                }
            const int limit = kBlock * kBlock * tolerance;
            differing +=
                std::abs(sum[0]) > limit || std::abs(sum[1]) > limit || std::abs(sum[2]) > limit;
        }
    return differing;
}

// The pixels of the trace's blue outside `area`.
int TracePixelsOutside(const QImage& image, QRect area) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += !area.contains(x, y) && qBlue(image.pixel(x, y)) > 150 &&
                     qRed(image.pixel(x, y)) < 100 && qGreen(image.pixel(x, y)) < 160;
    return count;
}

} // namespace

TEST(PlotExport, NamesTheFileAfterTheDataFileElseAfterTheStartTime) {
    const QDateTime started(QDate(2026, 12, 16), QTime(14, 6, 37));
    struct Row {
        PlotRunInfo info;
        QString folder;
        PlotFormat format;
        const char* expected;
    };
    const Row rows[] = {
        {{started, {}, QStringLiteral("/data/run 1.csv"), {}},
         {},
         PlotFormat::Png,
         "/data/run 1.png"},
        {{started, {}, QStringLiteral("/data/a.b.csv"), {}}, {}, PlotFormat::Svg, "/data/a.b.svg"},
        {{started, {}, {}, {}},
         QStringLiteral("/saves"),
         PlotFormat::Pdf,
         "/saves/torvex-20261216-140637.pdf"},
        {{{}, {}, {}, {}}, QStringLiteral("/saves"), PlotFormat::Png, "/saves/torvex-graph.png"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ProposedPlotPath(row.info, row.folder, row.format).toStdString(), row.expected);
    EXPECT_EQ(WithPlotSuffix(QStringLiteral("/x/g.PNG"), PlotFormat::Pdf).toStdString(),
              "/x/g.pdf");
    EXPECT_EQ(WithPlotSuffix(QStringLiteral("/x/g.csv"), PlotFormat::Svg).toStdString(),
              "/x/g.csv.svg");
    EXPECT_EQ(PlotFormatOf(QStringLiteral("a.SVG")), PlotFormat::Svg);
    EXPECT_EQ(PlotFormatOf(QStringLiteral("a")), PlotFormat::Png);

    SamplingSettings settings;
    settings.ModeLetter = "L";
    settings.IntervalText = "500";
    settings.ConvCode = "2";
    const QString caption =
        PlotCaption({started, PlotSettingsText(settings), QStringLiteral("/data/run.csv"), {}});
    EXPECT_EQ(caption.toStdString(),
              "測定開始 2026/12/16 14:06:37    μs  間隔 500μs  点数 100  速度 0 "
              "mm/sec  電圧    データ run.csv");
    // The note comes first, as the operator knows the run by it.
    EXPECT_EQ(PlotCaption({started, {}, {}, QStringLiteral("試料 7")}).toStdString(),
              "メモ 試料 7    測定開始 2026/12/16 14:06:37");
}

// Each format written and read back: the PNG at the chosen size with the trace in it, the SVG
// with its size and caption, the PDF with a page of the chosen size at 96 dpi.
TEST(PlotExport, WritesPngSvgAndPdfOfTheChosenSize) {
    // The view is neither shown nor resized, so the size passed to ExportPlot alone decides the
    // size of the picture.
    TPlotView view;
    std::vector<double> samples(5000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(i / 100.0);
    view.ShowRun(samples, PlotAxis{}, 0, 0.7);
    const QString caption = QStringLiteral("測定開始 2026/12/16 14:06:37");
    QTemporaryDir dir;
    const QSize size(1600, 1000);

    // The Japanese name also checks that a path outside ASCII reaches the disk and is found again.
    const QString png = dir.filePath(QStringLiteral("グラフ.png"));
    ASSERT_TRUE(ExportPlot(view, png, PlotFormat::Png, size, caption));
    QImageReader reader(png);
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), size);
    // Every second pixel in both directions is looked at, 800 × 500 = 400,000 in all. The limit of
    // 1000 proves that a blue trace is there without fixing its exact shape.
    int traced = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            traced += qBlue(image.pixel(x, y)) > 150 && qRed(image.pixel(x, y)) < 60;
    EXPECT_GT(traced, 1000);
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::white));

    const QString svg = dir.filePath(QStringLiteral("graph.svg"));
    ASSERT_TRUE(ExportPlot(view, svg, PlotFormat::Svg, size, caption));
    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(QPoint(0, 0), size));
    // This finds the caption only if the SVG holds it as one unbroken piece of text, not as
    // outlines or split parts.
    EXPECT_TRUE(QString::fromUtf8(Slurp(svg)).contains(caption));

    const QString pdf = dir.filePath(QStringLiteral("graph.pdf"));
    ASSERT_TRUE(ExportPlot(view, pdf, PlotFormat::Pdf, size, caption));
    const QByteArray bytes = Slurp(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // 1600 × 1000 pixels at 96 dpi are 1200 × 750 points.
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 1200.000000 750.000000]"));

    // The folder "missing" is never created, so each format has to report the failed write by
    // returning false.
    for (const PlotFormat format : {PlotFormat::Png, PlotFormat::Svg, PlotFormat::Pdf})
        EXPECT_FALSE(ExportPlot(
            view, dir.filePath(QStringLiteral("missing/graph.") + PlotFormatSuffix(format)), format,
            size, caption));
}

// The drawing a viewer shows is the PNG's: the trace as a line with dots, as a bar per pixel
// column, the mean and the dashed lines and band of the standard deviation, a zoomed trace and
// band cut at the axes, at the layout's size and scaled up. Only the inside of the axes is
// compared (text is drawn by the viewer with its own fonts), and outside it no trace may show.
TEST(PlotExport, TheSvgDrawingShowsWhatThePngShows) {
    struct Case {
        const char* name;
        int count;
        QSize size;
        double zoom; // below 1: zoomed in about the middle, both ways
    };
    const Case cases[] = {
        {"40 values: a line with dots", 40, QSize(800, 500), 1},
        {"5000 values: a bar per column, scaled up", 5000, QSize(1600, 1000), 1},
        {"zoomed: the trace and the band cut at the axes", 40, QSize(800, 500), 0.25},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPlotView view;
        view.resize(800, 500);
        std::vector<double> samples(c.count);
        for (int i = 0; i < c.count; ++i)
            samples[i] = std::sin(i * 12.0 / c.count) + (i % 7) * 0.05;
        view.ShowRun(samples, PlotAxis{}, 0.1, 0.5);
        if (c.zoom < 1)
            view.ZoomAbout(view.PlotArea(view.size()).center(), c.zoom, true);
        const double scale = c.size.width() / 800.0;
        const QRect logical = view.PlotArea(QSize(800, 500));
        const QRect area(
            QPoint(std::lround(logical.left() * scale), std::lround(logical.top() * scale)),
            QPoint(std::lround((logical.right() + 1) * scale) - 1,
                   std::lround((logical.bottom() + 1) * scale) - 1));

        const QImage png = ExportedPng(view, dir.filePath(QStringLiteral("g.png")), c.size);
        const QString svg = dir.filePath(QStringLiteral("g.svg"));
        ASSERT_TRUE(ExportPlot(view, svg, PlotFormat::Svg, c.size, {}));
        const QImage drawn = RenderedSvg(svg, c.size);

        const QRect inside = area.adjusted(2, 2, -2, -2);
        const int blocks = (inside.width() / 8) * (inside.height() / 8);
        EXPECT_LT(DifferingBlocks(png, drawn, inside, 24), blocks / 200) << "of " << blocks;
        EXPECT_EQ(TracePixelsOutside(png, area.adjusted(-2, -2, 2, 2)), 0);
        EXPECT_EQ(TracePixelsOutside(drawn, area.adjusted(-2, -2, 2, 2)), 0);
    }
}

// The caption goes into the drawing's description and text as it is, markup characters and
// Japanese included, and the file stays well-formed XML; what XML cannot carry (a control
// character) is left out rather than breaking the file.
TEST(PlotExport, TheSvgDrawingIsWellFormedWithAnyCaption) {
    TPlotView view;
    view.ShowRun(std::vector<double>{1, 3, 2}, PlotAxis{}, 2, 1);
    const QString caption = QStringLiteral("メモ A&B <x> \"q\" 'a' 試料①\x01 𠮷 &amp;");
    const QString kept = QStringLiteral("メモ A&B <x> \"q\" 'a' 試料① 𠮷 &amp;");
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("g.svg"));
    ASSERT_TRUE(ExportPlot(view, svg, PlotFormat::Svg, QSize(800, 500), caption));

    QXmlStreamReader xml(Slurp(svg));
    QString title, desc, texts;
    QStringList elements;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        elements << name;
        if (name == QStringLiteral("title"))
            title = xml.readElementText();
        else if (name == QStringLiteral("desc"))
            desc = xml.readElementText();
        else if (name == QStringLiteral("text"))
            texts += xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line "
                                 << xml.lineNumber();
    EXPECT_EQ(title.toStdString(), "グラフ");
    EXPECT_EQ(desc.toStdString(), kept.toStdString());
    EXPECT_TRUE(texts.contains(kept)) << texts.toStdString();
    EXPECT_TRUE(elements.contains(QStringLiteral("polyline")));
    QSvgRenderer renderer(svg);
    EXPECT_TRUE(renderer.isValid());
}

// The window's save button: the dialog proposes the name beside the data file, the chosen
// format changes the file's extension, and the file is written in that format.
TEST(PlotExport, TheWindowsDialogProposesTheNameAndWritesTheChosenFormat) {
    QTemporaryDir dir;
    TPlotWindow window;
    window.ShowRun(
        std::vector<double>{1, 2, 3}, PlotAxis{}, 2, 0.8,
        {QDateTime::currentDateTime(), {}, dir.filePath(QStringLiteral("run1.csv")), {}});
    QString proposed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TPlotExportDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        poll.stop();
        proposed = dialog->PathEdit()->text();
        dialog->FormatBox()->setCurrentIndex(1); // SVG
        dialog->WidthBox()->setValue(900);
        dialog->HeightBox()->setValue(600);
        dialog->accept();
    });
    poll.start(5);
    window.SaveImageClick();
    EXPECT_EQ(proposed, dir.filePath(QStringLiteral("run1.png")));
    QSvgRenderer renderer(dir.filePath(QStringLiteral("run1.svg")));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 900, 600));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("run1.png"))));
}
