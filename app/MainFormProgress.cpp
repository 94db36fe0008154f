// The progress of a run in the main window and in the graph window's title.
#include "app/DigitsReadout.h"
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "app/Utf8Text.h"
#include "comm/CommX.h"
#include "platform/widgets/Forms.h"

#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTimer>
#include <cstdlib>

namespace {

// How often the times are brought up to date while no value arrives (the sampling of the
// microsecond mode, a slow interval). While values arrive the times follow them, in the same
// update of the window as the count and the pane, so that the timer adds no paint of its own.
constexpr std::chrono::milliseconds kProgressTick{200};

QLabel* ProgressLabel(QWidget* parent, const char* name, int left, int top, int width) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceControl(label, left, top, width, 12);
    label->resize(label->width(), std::max(label->height(), label->fontMetrics().height()));
    label->setFixedSize(label->size());
    return label;
}

} // namespace

void TForm1::CreateProgressControls(QWidget* client) {
    // The target right of the count, the bar under the stop button, the times under the pane
    // and the phases under the count: the room the layout leaves free.
    Label25 = ProgressLabel(client, "Label25", 306, 312, 62);
    // The count's box reaches under the target; its text ends where the target begins, so
    // that a new count repaints only its own digits.
    Label22->setContentsMargins(0, 0, Label22->x() + Label22->width() - Label25->x(), 0);
    countReadout_ = new TDigitsReadout(Label22);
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
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        // Values shown since the last tick brought the times with them.
        if (liveClock_() - progressShown_ < kProgressTick / 2)
            return;
        ++progressTicks_;
        ShowProgress();
    });
}

void TForm1::BeginProgress() {
    plan_ = PlanRun(Settings, CommX1->BitRate());
    runStarted_ = liveClock_();
    progressCount_ = 0;
    progressRunning_ = true;
    graphProgress_.clear();
    ProgressBar1->setVisible(plan_.Target > 0);
    ShowProgress();
}

void TForm1::ShowProgress() {
    const auto shown = liveClock_();
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(shown - runStarted_).count();
    // The next tick comes a whole interval after this showing.
    progressShown_ = shown;
    if (progressRunning_)
        progressTimer_->start();
    const ProgressTexts texts = ProgressOf(plan_, progressCount_, elapsed);
    Label25->setText(plan_.Target > 0 ? Text(texts.Target) : QString());
    ShowPermille(texts.Permille);
    if (!progressRunning_) {
        // The run has ended: its time is kept, and no phase of the instrument is under way.
        Label26->setText(Text("経過 " + ClockText(elapsed)));
        Label27->clear();
        return;
    }
    Label26->setText(Text(texts.Times));
    Label27->setText(Text(texts.Phases));
    // Whole percents and seconds, about once a second: a new title is work for the X server and
    // the window manager as well. Sooner where the run has gone on by a tenth of it, so that the
    // title of a short run never lags its count by more than that.
    if (!graphProgress_.isEmpty() && shown - graphProgressShown_ < std::chrono::seconds(1) &&
        texts.Permille - graphProgressPermille_ < 100)
        return;
    const auto times = Text(texts.Times);
    const QString progress = QStringLiteral("測定中 %1%  %2")
                                 .arg(texts.Permille / 10)
                                 .arg(times.mid(times.indexOf(QStringLiteral("残り"))));
    if (progress == graphProgress_)
        return;
    graphProgress_ = progress;
    graphProgressShown_ = shown;
    graphProgressPermille_ = texts.Permille;
    Graph()->SetProgress(progress);
}

void TForm1::ShowPermille(int permille) {
    // Qt's bar repaints itself once its filled part has grown by the style's chunk width, or at
    // either end; a value between would change nothing on screen and still cost the bar its text
    // and its accessibility event. It repaints itself at once, a paint and a flush to the screen
    // of its own: held back, its paint joins the rest of the window's update (turning its
    // updates back on asks for that paint).
    const int shown = ProgressBar1->value();
    if (permille == shown)
        return;
    if (permille != 0 && permille != 1000) {
        QStyleOptionProgressBar option;
        option.initFrom(ProgressBar1);
        option.minimum = ProgressBar1->minimum();
        option.maximum = ProgressBar1->maximum();
        option.progress = shown;
        QStyle* style = ProgressBar1->style();
        const int chunk =
            style->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, ProgressBar1);
        const int groove =
            style->subElementRect(QStyle::SE_ProgressBarGroove, &option, ProgressBar1).width();
        if (std::abs(permille - shown) * groove <= chunk * (option.maximum - option.minimum))
            return;
    }
    ProgressBar1->setUpdatesEnabled(false);
    ProgressBar1->setValue(permille);
    ProgressBar1->setUpdatesEnabled(true);
}

void TForm1::EndProgress() {
    if (!progressRunning_)
        return;
    progressTimer_->stop();
    progressRunning_ = false;
    ShowProgress();
    graphProgress_.clear();
    Graph()->SetProgress({});
}
