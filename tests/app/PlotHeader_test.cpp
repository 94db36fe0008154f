// The graph's header: count, statistics with minimum, maximum and peak-to-peak, and the readout
// under the mouse never overlap one another or the plot, down to a 420 px wide graph window and
// at 1.5 times the font size.
#include "app/PlotHeader.h"
#include "app/PlotView.h"
#include "app/PlotWindow.h"
#include "tests/support/QtTestSupport.h"

#include <QFont>
#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

TEST(PlotHeader, FlowsOntoANewLineInsteadOfOverlapping) {
    TestApp();
    const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QStringList texts{QStringLiteral("データ数 100"), QStringLiteral("平均 1.5"),
                            QStringLiteral("標準偏差 0.311804782231162")};
    const int a = metrics.horizontalAdvance(texts[0]) + 1;
    const int b = metrics.horizontalAdvance(texts[1]) + 1;
    const int line = metrics.height();
    // Room for all on one line, for the first two only, and for none beside another.
    std::vector<QRect> rects = FlowHeader(texts, metrics, 10, 2000, 5, 8);
    EXPECT_EQ(rects[1].topLeft(), QPoint(10 + a + 8, 5));
    EXPECT_EQ(rects[2].top(), 5);
    rects = FlowHeader(texts, metrics, 10, 10 + a + 8 + b + 1, 5, 8);
    EXPECT_EQ(rects[1].top(), 5);
    EXPECT_EQ(rects[2].topLeft(), QPoint(10, 5 + line + 2));
    EXPECT_EQ(FlowHeight(rects, 5, line), 2 * line + 2);
    rects = FlowHeader(texts, metrics, 10, 40, 0, 8); // narrower than any text
    EXPECT_EQ(rects[0].width(), 30);
    EXPECT_EQ(rects[2].top(), 2 * (line + 2));
}

TEST(PlotHeader, NeverOverlapsInANarrowWindowWithALargeFont) {
    TestApp();
    for (const double scale : {1.0, 1.5}) {
        TPlotWindow window;
        QFont font = window.font();
        font.setPointSizeF(font.pointSizeF() * scale);
        window.setFont(font);
        window.resize(420, 400);
        window.show();
        PlotAxis axis;
        axis.Step = 10;
        window.ShowRun(std::vector<double>{1.91666666666667, -1234.56789012345, 9876.54321098765},
                       axis, 2881.20, 4557.53627383524);
        TPlotView* view = window.View();
        ASSERT_LE(view->width(), 420);
        view->SetHoverPixel(view->PlotArea(view->size()).center().x());
        const QStringList texts = view->HeaderTexts();
        ASSERT_EQ(texts.size(), 6);
        EXPECT_THAT(texts[3].toStdString(), HasSubstr("最小 -1234.56789012345"));
        EXPECT_THAT(texts[4].toStdString(), HasSubstr("最大 9876.54321098765"));
        EXPECT_THAT(texts[5].toStdString(), HasSubstr("ピーク間 11111.1111011111"));
        const std::vector<QRect> rects = view->HeaderRects(view->size());
        ASSERT_EQ(rects.size(), 7u); // and the readout's line
        const QFontMetrics metrics(view->font());
        const QRect plot = view->PlotArea(view->size());
        for (size_t i = 0; i < rects.size(); ++i) {
            SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(i));
            EXPECT_TRUE(view->rect().contains(rects[i]));
            EXPECT_LT(rects[i].bottom(), plot.top());
            if (i < 6) { // every text whole, none cut short as it is drawn
                const QString& text = texts[static_cast<qsizetype>(i)];
                EXPECT_EQ(metrics.elidedText(text, Qt::ElideRight, rects[i].width()), text);
            }
            for (size_t j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(rects[i].intersects(rects[j])) << j;
        }
    }
}

// The live count as a run goes on, in the graph window's font: each text is drawn whole in its
// place, never elided for want of the fraction of a pixel that its rounded width leaves out.
TEST(PlotHeader, EveryCountOfARunIsDrawnWhole) {
    TestApp();
    TPlotWindow window;
    for (const double scale : {1.0, 1.25, 1.5}) {
        QFont font = window.View()->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        const QFontMetrics metrics(font);
        int cut = 0;
        for (int count = 1; count <= 1000; ++count) {
            const QStringList texts{QStringLiteral("測定中  データ数 %1").arg(count)};
            const std::vector<QRect> rects = FlowHeader(texts, metrics, 10, 2000, 5, 8);
            if (metrics.elidedText(texts[0], Qt::ElideRight, rects[0].width()) != texts[0])
                ++cut;
        }
        EXPECT_EQ(cut, 0) << scale;
    }
}

TEST(PlotHeader, TheReadoutNamesTheNearestValueUnderTheMouse) {
    TestApp();
    TPlotView view;
    view.resize(600, 400);
    PlotAxis axis;
    axis.Step = 10;
    view.ShowRun(std::vector<double>{5, 6, 7, 8}, axis, 6.5, 1.1);
    const QRect area = view.PlotArea(view.size());
    const PlotRange range = view.VisibleRange();
    // The pixel column of x = 30 (value number 3).
    const int x =
        area.left() +
        static_cast<int>(std::lround((30 - range.X0) / (range.X1 - range.X0) * area.width()));
    EXPECT_THAT(view.ReadoutAt(x).toStdString(), HasSubstr("番号 3  値 7"));
    EXPECT_THAT(view.ReadoutAt(area.left() - 50).toStdString(), HasSubstr("番号 1  値 5"));
    EXPECT_THAT(view.ReadoutAt(area.right() + 50).toStdString(), HasSubstr("番号 4  値 8"));
    EXPECT_EQ(TPlotView().ReadoutAt(10), QString());
}

} // namespace
