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
#include <QSpinBox>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment("plot_export_test"));

QByteArray Slurp(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    TPlotView view;
    std::vector<double> samples(5000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(i / 100.0);
    view.ShowRun(samples, PlotAxis{}, 0, 0.7);
    const QString caption = QStringLiteral("測定開始 2026/12/16 14:06:37");
    QTemporaryDir dir;
    const QSize size(1600, 1000);

    const QString png = dir.filePath(QStringLiteral("グラフ.png"));
    ASSERT_TRUE(ExportPlot(view, png, PlotFormat::Png, size, caption));
    QImageReader reader(png);
    EXPECT_EQ(reader.format(), "png");
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), size);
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
    EXPECT_TRUE(QString::fromUtf8(Slurp(svg)).contains(caption));

    const QString pdf = dir.filePath(QStringLiteral("graph.pdf"));
    ASSERT_TRUE(ExportPlot(view, pdf, PlotFormat::Pdf, size, caption));
    const QByteArray bytes = Slurp(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    // 1600 × 1000 pixels at 96 dpi are 1200 × 750 points.
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 1200.000000 750.000000]"));

    for (const PlotFormat format : {PlotFormat::Png, PlotFormat::Svg, PlotFormat::Pdf})
        EXPECT_FALSE(ExportPlot(
            view, dir.filePath(QStringLiteral("missing/graph.") + PlotFormatSuffix(format)), format,
            size, caption));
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
