// The graph window: a non-modal window beside the main window that shows the values of the
// run in progress as they arrive, and afterwards the last run with data with its mean and
// standard deviation. The main window feeds it; it reads nothing of the run by itself.
#pragma once

#include "app/PlotAxis.h"
#include "app/PlotExport.h"

#include <QRect>
#include <QString>
#include <QWidget>
#include <span>

class TPlotView;

class TPlotWindow : public QWidget {
    Q_OBJECT

public:
    // With the main window as parent the graph stays above it and closes with it.
    explicit TPlotWindow(QWidget* parent = nullptr);

    // A run starts: clears the live series; `axis` comes from PlotAxisFor with the settings
    // the run is started with, `info` tells its settings (its start is now when not given).
    void BeginRun(const PlotAxis& axis, PlotRunInfo info = {});
    // A value was stored; cheap, the graph is redrawn at most ten times a second.
    void AppendValue(double value);
    // Values stored since the last update of the window, drawn together.
    void AppendValues(std::span<const double> values);
    // The run ended with data: shows its mean and the band of ± one standard deviation.
    void EndRun(double mean, double stdDev);
    // The run ended without data or with an error: shows the last run with data again.
    void CancelRun();
    // Shows a finished run, e.g. the last run with data when the window is made late.
    void ShowRun(std::span<const double> samples, const PlotAxis& axis, double mean, double stdDev,
                 PlotRunInfo info = {});
    // What the graph knows of the run it shows, for its exports.
    const PlotRunInfo& RunInfo() const { return info_; }
    // The progress of the run in progress in the title ("測定中 61%  残り 0:08"); empty ends it.
    void SetProgress(const QString& progress);
    // The window's title names the run's note.
    void SetRunInfo(PlotRunInfo info);
    // The note of the run that began at `started` was changed.
    void SetNote(const QDateTime& started, const QString& note);
    // The run that began at `started` was saved to `dataFile`: its exports go beside it.
    void SetDataFile(const QDateTime& started, const QString& dataFile);
    // How many values the graph holds.
    qsizetype ValueCount() const;

    // Shows and raises the window; the first time it is placed beside `mainFrame` (the main
    // window's frame geometry) by PlotWindowFrame.
    void ShowBeside(const QRect& mainFrame);
    // Puts the window where an earlier session had it (saveGeometry's bytes); afterwards
    // ShowBeside no longer places it. False when the bytes hold no geometry.
    bool RestorePlacement(const QByteArray& geometry);
    // True once the window has a place: shown, or restored.
    bool HasPlacement() const { return placed_; }
    // Forgets the place, so that the next ShowBeside places the window beside again.
    void ForgetPlacement() { placed_ = false; }
    // Writes the graph as a PNG image of the drawing's size, with the run's caption; false
    // when it cannot.
    bool SaveImage(const QString& path) const;
    // The export: asks for format, size and file (proposed beside the data file), writes it
    // and tells when it cannot.
    void SaveImageClick();

    TPlotView* View() const { return view_; }
    QWidget* ZoomHint() const { return hint_; }

private:
    void ShowTitle();
    // How far the run in progress has got, shown after the title; empty once it has ended.
    QString progress_;

    TPlotView* view_ = nullptr;
    QWidget* hint_ = nullptr;
    bool placed_ = false;
    PlotRunInfo info_;
    PlotRunInfo previousInfo_; // given back when a run ends without data
    QSize exportSize_{1600, 1000};
    QString exportFolder_; // where the last export went, for a run not saved yet
    PlotFormat exportFormat_ = PlotFormat::Png;
};

// The frame geometry of the graph window beside `mainFrame`, covering none of it: in the free
// band right of it when that has room for `minimum`, else below, else left, at most
// `preferred` large and level with the main window's top (left edge when below); all within
// `screen`, the screen's available area. Sizes are frame sizes.
QRect PlotWindowFrame(const QRect& mainFrame, QSize preferred, QSize minimum, const QRect& screen);
