#include "app/PlotWindow.h"

#include "app/PlotView.h"
#include "platform/Exceptions.h"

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
#include <algorithm>

TPlotWindow::TPlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("グラフ"));
    view_ = new TPlotView(this);
    auto* reset = new QPushButton(QStringLiteral("全体表示(&A)"), this);
    reset->setToolTip(QStringLiteral("拡大を戻して全体を表示します (Home, ダブルクリック)"));
    auto* save = new QPushButton(QStringLiteral("画像として保存(&P)..."), this);
    auto* hint = new QLabel(
        QStringLiteral("ホイール: 横方向の拡大縮小 (Ctrl: 縦横)   ドラッグ: 範囲を拡大"), this);
    hint->setStyleSheet(QStringLiteral("color: gray"));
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
    resize(640, 420);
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

QPoint PlotWindowPosition(const QRect& mainFrame, QSize size, const QRect& screen) {
    const int gap = 8;
    int x = mainFrame.right() + 1 + gap;
    int y = mainFrame.top();
    if (!screen.isEmpty()) {
        x = std::max(std::min(x, screen.right() + 1 - size.width()), screen.left());
        y = std::max(std::min(y, screen.bottom() + 1 - size.height()), screen.top());
    }
    return {x, y};
}

void TPlotWindow::ShowBeside(const QRect& mainFrame) {
    const auto place = [&] {
        const QScreen* screen = QGuiApplication::screenAt(mainFrame.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        move(PlotWindowPosition(mainFrame, frameGeometry().size(),
                                screen ? screen->availableGeometry() : QRect()));
    };
    const bool first = !placed_;
    if (first)
        place();
    placed_ = true;
    show();
    // The frame's size is known only once the window is shown; without it the frame would
    // stick out of the screen by its own width where the window is moved back inside.
    if (first)
        place();
    raise();
    activateWindow();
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
