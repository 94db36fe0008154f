// Writing the graph to a file: a PNG picture of a chosen size, an SVG drawing or a PDF page,
// each with the run's date and settings above the plot, and the file name proposed for it.
#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>
#include <functional>

class QPainter;
class TPlotView;
struct SamplingSettings;

enum class PlotFormat { Png, Svg, Pdf };

// The format a file name asks for by its extension (any case); Png when it names none.
PlotFormat PlotFormatOf(const QString& path);
// The extension of `format`, without the dot.
QString PlotFormatSuffix(PlotFormat format);
// `path` with the extension of `format` in place of a known one, or added.
QString WithPlotSuffix(const QString& path, PlotFormat format);

// What is known of the run that the graph shows, for the caption and the proposed name.
struct PlotRunInfo {
    QDateTime Started; // when the run began; invalid when unknown
    QString Settings;  // the sampling settings in words
    QString DataFile;  // where its values were saved; empty while unsaved
    QString Note;      // the operator's note of the run
};

// The settings of a run in words, e.g. "ｍs  間隔 50ｍs  点数 100  速度 0 mm/sec  無変換";
// the history list leaves out the speed's unit.
QString PlotSettingsText(const SamplingSettings& settings,
                         const QString& speedUnit = QStringLiteral(" mm/sec"));
// The caption of an exported picture: note, start time, settings and data file, as far as known.
QString PlotCaption(const PlotRunInfo& info);
// The file proposed for an export: beside the data file under its name, else in `folder`
// under the run's start time ("torvex-20261216-140637"), with the extension of `format`.
QString ProposedPlotPath(const PlotRunInfo& info, const QString& folder, PlotFormat format);

// Writes what `draw` paints, at `size` in pixels, to `path` as a PNG image, an SVG drawing or
// a PDF page (96 dpi), the latter two with `title` and the SVG with `description`. False when
// the file cannot be written.
bool PaintToFile(const QString& path, PlotFormat format, QSize size, const QString& title,
                 const QString& description, const std::function<void(QPainter&)>& draw);

// Writes the view's drawing, with `caption` above it, on paper colours. `size` is the picture
// in pixels (the page at 96 dpi for a PDF); a large picture is the same drawing scaled up, so
// its text stays legible. False when the file cannot be written.
bool ExportPlot(const TPlotView& view, const QString& path, PlotFormat format, QSize size,
                const QString& caption);
