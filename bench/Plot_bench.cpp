// What the graph costs a run: a full redraw of the longest run into a widget-sized image,
// against a plain polyline of the same points, and the price of handing it one value.
#include "app/PlotView.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace {

constexpr int LongestRun = 99990;
const QSize WidgetSize(800, 500);

std::vector<double> LongRun() {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> samples(LongestRun);
    for (int i = 0; i < LongestRun; ++i)
        samples[i] = std::sin(i / 3000.0) * 5 + noise(random);
    samples[40000] = 40;
    return samples;
}

PlotAxis Millis() {
    PlotAxis axis;
    axis.Step = 50;
    axis.XTitle = "時間";
    axis.XUnit = "ms";
    return axis;
}

void BM_RedrawLongestRun(benchmark::State& state) {
    TPlotView view;
    view.resize(WidgetSize);
    view.ShowRun(LongRun(), Millis(), 0, 5);
    QImage image(WidgetSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.Render(painter, WidgetSize);
    }
    state.counters["points"] = LongestRun;
}
BENCHMARK(BM_RedrawLongestRun)->Unit(benchmark::kMillisecond);

// The same points drawn as one thin polyline over the same area, without axes or decimation.
void BM_PlainPolyline(benchmark::State& state) {
    const std::vector<double> samples = LongRun();
    TPlotView view;
    view.resize(WidgetSize);
    view.ShowRun(samples, Millis(), 0, 5);
    const QRect area = view.PlotArea(WidgetSize);
    const PlotRange range = view.VisibleRange();
    QPolygonF points;
    for (int i = 0; i < LongestRun; ++i)
        points.append(QPointF(
            area.left() + ((i + 1) * 50.0 - range.X0) / (range.X1 - range.X0) * area.width(),
            area.top() + (range.Y1 - samples[i]) / (range.Y1 - range.Y0) * area.height()));
    QImage image(WidgetSize, QImage::Format_ARGB32_Premultiplied);
    const bool antialiased = state.range(0) != 0;
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing, antialiased);
        painter.setPen(QPen(QColor(0, 90, 200), 1)); // the cheapest pen: thin, no stroker
        painter.drawPolyline(points);
    }
}
BENCHMARK(BM_PlainPolyline)->Arg(0)->Arg(1)->ArgName("antialiased")->Unit(benchmark::kMillisecond);

// A whole longest run handed to a hidden graph value by value, as the receive loop does;
// the time per value includes growing the store.
void BM_AppendValue(benchmark::State& state) {
    TPlotView view;
    for (auto _ : state) {
        view.BeginRun(Millis());
        for (int i = 0; i < LongestRun; ++i)
            view.AppendValue(i * 0.25);
        view.EndRun(0, 1);
    }
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * LongestRun,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendValue)->Unit(benchmark::kMillisecond);

// The floor for the above: storing the same values in an array that has already grown.
void BM_PushBackOnly(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        samples.clear();
        for (int i = 0; i < LongestRun; ++i)
            samples.push_back(i * 0.25);
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * LongestRun,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PushBackOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
