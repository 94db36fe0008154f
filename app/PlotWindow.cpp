#include "app/PlotWindow.h"

#include "app/PlotView.h"
#include "platform/Exceptions.h"
#include "platform/widgets/FrameExtents.h"

#include <QApplication>
#include <QFileDialog>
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
    auto* hint = new QLabel(
        QStringLiteral("ホイール: 横方向の拡大縮小 (Ctrl: 縦横)   ドラッグ: 範囲を拡大"), this);
    hint->setStyleSheet(QStringLiteral("color: gray"));
    // The hint gives way (clipped, and whole in its tooltip) so the window can be narrow.
    hint->setToolTip(hint->text());
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reset);
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(hint);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(view_, 1);
    connect(reset, &QPushButton::clicked, view_, &TPlotView::ResetZoom);
    // Home resets the zoom wherever the focus is in the window, not only on the drawing.
    connect(new QShortcut(QKeySequence(Qt::Key_Home), this), &QShortcut::activated, view_,
            &TPlotView::ResetZoom);
    connect(save, &QPushButton::clicked, this, &TPlotWindow::SaveImageClick);
    resize(kPreferredSize);
}

void TPlotWindow::BeginRun(const PlotAxis& axis) {
    view_->BeginRun(axis);
}
void TPlotWindow::AppendValue(double value) {
    view_->AppendValue(value);
}
void TPlotWindow::EndRun(double mean, double stdDev) {
    view_->EndRun(mean, stdDev);
}
void TPlotWindow::CancelRun() {
    view_->CancelRun();
}
void TPlotWindow::ShowRun(std::span<const double> samples, const PlotAxis& axis, double mean,
                          double stdDev) {
    view_->ShowRun(samples, axis, mean, stdDev);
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
    return view_->RenderImage(view_->size()).save(path, "PNG");
}

void TPlotWindow::SaveImageClick() {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("画像として保存"),
                                                QStringLiteral("graph.png"),
                                                QStringLiteral("PNG 画像 (*.png)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    if (SaveImage(path))
        return;
    const std::string message = "'" + path.toStdString() + "' に画像を保存できません";
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok, this);
    box.exec();
}
