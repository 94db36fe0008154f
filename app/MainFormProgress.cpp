// The progress of a run in the main window and in the graph window's title.
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "comm/CommX.h"
#include "platform/widgets/Forms.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace {

// How often the times are brought up to date while no value arrives (the sampling of the
// microsecond mode, a slow interval).
constexpr std::chrono::milliseconds kProgressTick{200};

QLabel* ProgressLabel(QWidget* parent, const char* name, int left, int top, int width) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(label, left, top, width, 12);
    label->resize(label->width(), std::max(label->height(), label->fontMetrics().height()));
    return label;
}

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

void TForm1::CreateProgressControls(QWidget* client) {
    // The target right of the count, the bar under the stop button, the times under the pane
    // and the phases under the count: the room the layout leaves free.
    Label25 = ProgressLabel(client, "Label25", 306, 312, 62);
    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setTextVisible(false);
    PlaceControl(ProgressBar1, 372, 315, 93, 9);
    ProgressBar1->setVisible(false);
    Label26 = ProgressLabel(client, "Label26", 24, 326, 176);
    Label27 = ProgressLabel(client, "Label27", 208, 326, 257);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressTick);
    connect(progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(); });
}

void TForm1::BeginProgress() {
    plan_ = PlanRun(Settings, CommX1->BitRate());
    runStarted_ = liveClock_();
    progressCount_ = 0;
    progressRunning_ = true;
    ProgressBar1->setVisible(plan_.Target > 0);
    progressTimer_->start();
    ShowProgress();
}

void TForm1::ShowProgress() {
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(liveClock_() - runStarted_).count();
    const ProgressTexts texts = ProgressOf(plan_, progressCount_, elapsed);
    Label25->setText(plan_.Target > 0 ? Text(texts.Target) : QString());
    ProgressBar1->setValue(texts.Permille);
    if (!progressRunning_) {
        Label26->setText(Text("経過 " + ClockText(elapsed)));
        return;
    }
    Label26->setText(Text(texts.Times));
    Label27->setText(Text(texts.Phases));
    // Whole percents and seconds, so that the title changes about once a second.
    const auto times = Text(texts.Times);
    Graph()->SetProgress(QStringLiteral("測定中 %1%  %2")
                             .arg(texts.Permille / 10)
                             .arg(times.mid(times.indexOf(QStringLiteral("残り")))));
}

void TForm1::EndProgress() {
    if (!progressRunning_)
        return;
    progressTimer_->stop();
    progressRunning_ = false;
    ShowProgress();
    Graph()->SetProgress({});
}
