#include "app/PlotWindow.h"

#include "app/PlotExportDialog.h"
#include "app/PlotView.h"
#include "app/WindowKeys.h"
#include "platform/Exceptions.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/FrameExtents.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {

// The size the window opens with where the screen has room for it.
constexpr QSize kPreferredSize(640, 420);
constexpr int kGap = 8;

int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

} // namespace

TPlotWindow::TPlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("グラフ"));
    view_ = new TPlotView(this);
    auto* reset = new QPushButton(QStringLiteral("全体表示(&A)"), this);
    reset->setToolTip(QStringLiteral("拡大を戻して全体を表示します (Home, ダブルクリック)"));
    auto* save = new QPushButton(QStringLiteral("画像として保存(&P)..."), this);
    auto* hint = new QLabel(QStringLiteral("ホイール: 横方向の拡大縮小 (Ctrl+ホイール: 縦横)　"
                                           "ドラッグ: 範囲を拡大　Home, ダブルクリック: 全体表示"),
                            this);
    hint->setObjectName(QStringLiteral("ZoomHint"));
    // Under the graph, on as many lines as the width needs, in the palette's quiet text colour.
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint_ = hint;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reset);
    buttons->addWidget(save);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(view_, 1);
    layout->addWidget(hint);
    connect(reset, &QPushButton::clicked, view_, &TPlotView::ResetZoom);
    // Home resets the zoom wherever the focus is in the window, not only on the drawing.
    connect(new QShortcut(QKeySequence(Qt::Key_Home), this), &QShortcut::activated, view_,
            &TPlotView::ResetZoom);
    connect(save, &QPushButton::clicked, this, &TPlotWindow::SaveImageClick);
    resize(kPreferredSize);
}

void TPlotWindow::BeginRun(const PlotAxis& axis, PlotRunInfo info) {
    if (!info.Started.isValid())
        info.Started = QDateTime::currentDateTime();
    previousInfo_ = std::move(info_);
    info_ = std::move(info);
    ShowTitle();
    view_->BeginRun(axis);
}
void TPlotWindow::AppendValue(double value) {
    view_->AppendValue(value);
}
void TPlotWindow::AppendValues(std::span<const double> values) {
    view_->AppendValues(values);
}
void TPlotWindow::EndRun(double mean, double stdDev) {
    view_->EndRun(mean, stdDev);
}
void TPlotWindow::CancelRun() {
    if (view_->IsLive())
        info_ = std::move(previousInfo_);
    ShowTitle();
    view_->CancelRun();
}
void TPlotWindow::ShowRun(std::span<const double> samples, const PlotAxis& axis, double mean,
                          double stdDev, PlotRunInfo info) {
    info_ = std::move(info);
    ShowTitle();
    view_->ShowRun(samples, axis, mean, stdDev);
}
void TPlotWindow::SetRunInfo(PlotRunInfo info) {
    info_ = std::move(info);
    ShowTitle();
}
void TPlotWindow::SetNote(const QDateTime& started, const QString& note) {
    if (info_.Started.isValid() && info_.Started == started) {
        info_.Note = note;
        ShowTitle();
    }
}
void TPlotWindow::SetProgress(const QString& progress) {
    progress_ = progress;
    ShowTitle();
}
void TPlotWindow::ShowTitle() {
    QString title = QStringLiteral("グラフ");
    if (!info_.Note.isEmpty())
        title += QStringLiteral(" - ") + info_.Note;
    if (!progress_.isEmpty())
        title += QStringLiteral(" — ") + progress_;
    setWindowTitle(title);
}
void TPlotWindow::SetDataFile(const QDateTime& started, const QString& dataFile) {
    if (info_.Started.isValid() && info_.Started == started)
        info_.DataFile = dataFile;
}
qsizetype TPlotWindow::ValueCount() const {
    return view_->ValueCount();
}

QRect PlotWindowFrame(const QRect& mainFrame, QSize preferred, QSize minimum, const QRect& screen) {
    // The free bands right of, below and left of the main window, in this order of choice.
    const QRect right(QPoint(mainFrame.right() + 1 + kGap, screen.top()), screen.bottomRight());
    const QRect below(QPoint(screen.left(), mainFrame.bottom() + 1 + kGap), screen.bottomRight());
    const QRect left(screen.topLeft(), QPoint(mainFrame.left() - 1 - kGap, screen.bottom()));
    const auto fits = [&](const QRect& band) {
        return band.width() >= minimum.width() && band.height() >= minimum.height();
    };
    if (fits(right) || fits(below) || fits(left)) {
        const QRect band = fits(right) ? right : fits(below) ? below : left;
        const QSize size = preferred.boundedTo(band.size());
        int x = band.left();
        int y = band.top();
        if (band == below)
            x = Clamp(mainFrame.left(), band.left(), band.right() + 1 - size.width());
        else
            y = Clamp(mainFrame.top(), band.top(), band.bottom() + 1 - size.height());
        if (band == left)
            x = band.right() + 1 - size.width();
        return {QPoint(x, y), size};
    }
    // No band has room: the preferred size as far as the screen allows, at its bottom right,
    // where it hides the least of a window placed at the top left.
    const QSize size = preferred.boundedTo(screen.size()).expandedTo(minimum);
    return {QPoint(std::max(screen.left(), screen.right() + 1 - size.width()),
                   std::max(screen.top(), screen.bottom() + 1 - size.height())),
            size};
}

void TPlotWindow::ShowBeside(const QRect& mainFrame) {
    // `frame` is the window manager's frame; the client area is set, the frame goes round it.
    const auto place = [&](const QMargins& frame) {
        const QScreen* screen = QGuiApplication::screenAt(mainFrame.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
        const QRect target = PlotWindowFrame(mainFrame, kPreferredSize + extra,
                                             minimumSizeHint().expandedTo(minimumSize()) + extra,
                                             screen->availableGeometry());
        setGeometry(target - frame);
    };
    const bool first = !placed_;
    QMargins frame;
    if (first) {
        winId(); // the native window, of which the window manager tells the frame
        frame = RequestFrameExtents(windowHandle());
        place(frame);
    }
    placed_ = true;
    show();
    // Without an answer beforehand the frame's size is known only once the window is shown;
    // without it the frame would stick out of the screen by its own width.
    if (first && frame.isNull()) {
        const QRect outer = frameGeometry(), inner = geometry();
        place(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom()));
    }
    raise();
    activateWindow();
}

bool TPlotWindow::RestorePlacement(const QByteArray& geometry) {
    if (!geometry.isEmpty() && restoreGeometry(geometry))
        placed_ = true;
    return placed_;
}

bool TPlotWindow::SaveImage(const QString& path) const {
    return ExportPlot(*view_, path, PlotFormat::Png, view_->size(), PlotCaption(info_));
}

void TPlotWindow::SaveImageClick() {
    const FocusReturn back;
    TPlotExportDialog dialog(ProposedPlotPath(info_, exportFolder_, exportFormat_), exportSize_,
                             this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.Path();
    exportSize_ = dialog.PictureSize();
    exportFormat_ = dialog.Format();
    exportFolder_ = QFileInfo(path).absolutePath();
    if (ExportPlot(*view_, path, dialog.Format(), dialog.PictureSize(), PlotCaption(info_)))
        return;
    const std::string message = "'" + path.toStdString() + "' に画像を保存できません";
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                    QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok, this);
    box.exec();
}
