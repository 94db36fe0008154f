#include "app/MainForm.h"

#include "app/About.h"
#include "app/HelpViewer.h"
#include "app/MainFormLayout.h"
#include "app/PaneLines.h"
#include "app/PlotWindow.h"
#include "app/PortDialog.h"
#include "app/Utf8Text.h"
#include "app/WindowKeys.h"
#include "comm/CommX.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "platform/Exceptions.h"
#include "platform/SignalNotifier.h"
#include "platform/widgets/AppTitle.h"
#include "platform/widgets/Forms.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/SpinEdit.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// Runs `handler` on every change of the box's text, typed or chosen from the list, and when
// the item already shown is chosen again.
template <class F> void OnComboChange(QComboBox* box, QObject* context, F handler) {
    // Typing and editing by the operator; a choice sets the text by program and is caught below.
    QObject::connect(box->lineEdit(), &QLineEdit::textEdited, context, Guarded(handler));
    QObject::connect(box, &QComboBox::activated, context, Guarded(handler));
}

} // namespace

TForm1::TForm1(OperatorDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), settingsHandlers_(Settings, *this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(kMainCaption));
    // The program's boxes are captioned as its window, not with the executable's file name.
    SetApplicationTitle(windowTitle());
    ApplyFormFont(this);
    CreateControls();
    CreateMenu();
    SetTabOrder();

    liveTimer_ = new QTimer(this);
    liveTimer_->setSingleShot(true);
    connect(liveTimer_, &QTimer::timeout, this, [this] {
        const LiveUpdates::Clock::time_point now = liveClock_();
        if (live_.Due(now))
            ShowLive(now);
        else
            ScheduleLive();
    });

    // The graph window is made when it is first shown or a run begins.

    CommX1 = new TCommX(this);
    port_ = std::make_unique<CommXPort>(*CommX1);
    saveCommand_ = std::make_unique<SaveCommand>(
        dialogs_, Run, Settings, [this] { return WindowValues(); }, [this] { CommX1->Close(); });
    saveCommand_->SetProgress([this](int32_t, int32_t) { PumpDuringSave(); });
    RunView& view = *this;
    paceClock_ = std::make_unique<FramedPaceClock>([this] { return UntilNextFrame(); });
    run_ = std::make_unique<MeasurementRun>(
        Settings, Run, *port_, view, dialogs_, [this] { return Save1Click(); }, *paceClock_);
    SetUpJournal();

    ConnectHandlers();
    move(Scale96(kMainLeft), Scale96(kMainTop));
    resize(Scale96(kMainWidth), Scale96(kMainHeight));
    RunGuarded([this] { FormCreate(); });
    ShowPortDevice();
    // The first control of the tab order has the focus when the window opens.
    Button1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::ConnectHandlers() {
    connect(SpinEdit1, &TSpinEdit::Change, this,
            Guarded([this] { settingsHandlers_.SpinEdit1Change(); }));
    connect(SpinEdit2, &TSpinEdit::Change, this,
            Guarded([this] { settingsHandlers_.SpinEdit2Change(); }));
    OnComboChange(ComboBox1, this, [this] { settingsHandlers_.ComboBox1Change(); });
    OnComboChange(ComboBox3, this, [this] { settingsHandlers_.ComboBox3Change(); });
    OnComboChange(ComboBox2, this, [this] {
        ComboBox2Change();
        ShowPortDevice();
    });
    // Only the selected mode button is a tab stop; the arrow keys move between the two.
    for (QRadioButton* button : {RadioButton1, RadioButton2})
        connect(button, &QRadioButton::toggled, button, [button](bool checked) {
            button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
    RadioButton1->setFocusPolicy(Qt::ClickFocus);
    // Selecting the mode that is already selected runs nothing.
    connect(RadioButton1, &QRadioButton::toggled, this, Guarded([this](bool checked) {
                if (checked)
                    settingsHandlers_.RadioButton1Click();
            }));
    connect(RadioButton2, &QRadioButton::toggled, this, Guarded([this](bool checked) {
                if (checked)
                    settingsHandlers_.RadioButton2Click();
            }));

    connect(Button1, &QPushButton::clicked, this, [this] {
        RunGuarded([this] { Button1Click(); });
        ResumePendingClose();
    });
    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    // The menu and its keys press the buttons, so that a run starts and stops exactly as by mouse.
    connect(Start1, &QAction::triggered, Button1, [this] { Button1->click(); });
    connect(Stop1, &QAction::triggered, Button2, [this] { Button2->click(); });
    connect(Save1, &QAction::triggered, this, Guarded([this] {
                const FocusReturn back;
                Save1Click();
            }));
    connect(saveRefused_, &QShortcut::activated, this, Guarded([this] { RefuseSaveDuringRun(); }));
    connect(Exit1, &QAction::triggered, this, Guarded([this] { Exit1Click(); }));
    connect(Graph1, &QAction::triggered, this, Guarded([this] { Graph1Click(); }));
    connect(Ports1, &QAction::triggered, this, Guarded([this] {
                const FocusReturn back;
                Ports1Click();
            }));
    connect(AutoSave1, &QAction::triggered, this, Guarded([this] {
                const FocusReturn back;
                AutoSave1Click();
            }));
    connect(Defaults1, &QAction::triggered, this, Guarded([this] { Defaults1Click(); }));
    connect(History1, &QAction::triggered, this, Guarded([this] { History1Click(); }));
    connect(About1, &QAction::triggered, this, Guarded([this] { Help2Click(); }));
    connect(About2, &QAction::triggered, this, Guarded([this] { ShowAboutBox(); }));
}

void TForm1::FormCreate() {
    Save1->setEnabled(false);
    Run.NoRunYet = true;
    Run.Measuring = false;
    Run.DataSaved = true;
    {
        // Setting the text by program is not an operator's change of port.
        const QSignalBlocker blocker(ComboBox2);
        ComboBox2->setEditText(QStringLiteral("COM1"));
    }
    Button1->setVisible(true);
    ConfigureInstrumentLine(*CommX1);
    // The settings defaults, the four read-outs and the conversion code.
    settingsHandlers_.FormCreate();
    Memo1->clear();
    Button1->setText(QStringLiteral("測定開始"));
}

void TForm1::ComboBox2Change() {
    CommX1->Close();
    CommX1->SetPortNo(PortNumberOfText(Utf8(ComboBox2->currentText())));
}

void TForm1::Button1Click() {
    // A second press during a run returns at once and must leave the graph's run alone.
    if (RunInProgress()) {
        run_->Button1Click();
        return;
    }
    // A run that ends without data, by an error or a cancelled save gives the graph back the
    // last run with data.
    struct CancelOpenPlotRun {
        TForm1& form;
        ~CancelOpenPlotRun() {
            if (form.plotRunOpen_) {
                form.plotRunOpen_ = false;
                form.PlotWindow1->CancelRun();
            }
        }
    } cancelOpenPlotRun{*this};
    struct EndReceiving {
        TForm1& form;
        ~EndReceiving() {
            if (!form.receiving_)
                return; // ended at the question: nothing was greyed
            form.receiving_ = false;
            form.saveRefused_->setEnabled(false);
            form.Save1->setEnabled(form.saveAfterRun_);
        }
    } endReceiving{*this};
    endedWithData_ = false;
    try {
        run_->Button1Click();
    } catch (const ECommOpenError& error) {
        // Under the component's message, the device and why, as torvex-run tells them.
        throw ECommError(PortOpenErrorText(error, PortStateText));
    }
}

void TForm1::Button2Click() {
    run_->Button2Click();
}

bool TForm1::RefuseSaveDuringRun() {
    if (!receiving_)
        return false;
    dialogs_.ShowMessage("測定中は保存できません\r\n測定が終わってから保存してください");
    return true;
}

void TForm1::ShowSavedFile(const std::string& dataFile) {
    QString caption = QString::fromUtf8(kMainCaption);
    if (!dataFile.empty()) {
        const QFileInfo file(Text(dataFile));
        caption += QStringLiteral(" - ") + file.fileName() + QStringLiteral(" (") +
                   QDir::toNativeSeparators(file.absolutePath()) + QStringLiteral(")");
    }
    setWindowTitle(caption);
}

bool TForm1::Save1Click() {
    // The last run has been saved or discarded before this run began.
    if (RefuseSaveDuringRun())
        return false;
    bool saved = false;
    AsSave([&] { saved = saveCommand_->Save1Click(); });
    // The graph's exports of this run are proposed beside its data file from now on.
    if (saved && PlotWindow1 != nullptr)
        PlotWindow1->SetDataFile(lastRunStarted_,
                                 QFileInfo(Text(SaveDialogFileName())).absoluteFilePath());
    return saved;
}

void TForm1::Exit1Click() {
    saveCommand_->Exit1Click();
    close();
}

bool TForm1::FormCloseQuery() {
    bool canClose = false;
    AsSave([&] { canClose = saveCommand_->FormCloseQuery(); });
    return canClose;
}

void TForm1::Help2Click() {
    ShowHelpContents(this);
}

void TForm1::ShowAboutBox() {
    ExecuteAboutBox();
}

TPlotWindow* TForm1::Graph() {
    if (PlotWindow1 != nullptr)
        return PlotWindow1;
    PlotWindow1 = new TPlotWindow(this);
    PlotWindow1->setObjectName(QStringLiteral("PlotWindow1"));
    // The graph never keeps the program running once the main window has closed.
    PlotWindow1->setAttribute(Qt::WA_QuitOnClose, false);
    AddWindowKeys(PlotWindow1, this, ShowHelpContents);
    // Start and stop answer their keys also while the operator watches the graph.
    PlotWindow1->addActions({Start1, Stop1});
    if (!graphGeometry_.isEmpty())
        PlotWindow1->RestorePlacement(graphGeometry_);
    return PlotWindow1;
}

void TForm1::Graph1Click() {
    Graph()->ShowBeside(frameGeometry());
}

void TForm1::Ports1Click() {
    const std::string own = CommX1->Handle() != 0xFFFFFFFFu
                                ? ComDevicePath("COM" + std::to_string(CommX1->PortNo()))
                                : std::string();
    if (ExecutePortDialog(this, own)) {
        // The chosen COM name may stand for another device now; the next run opens it.
        CommX1->Close();
        ShowPortDevice();
    }
}

void TForm1::Defaults1Click() {
    if (dialogs_.Ask("初期設定", "設定を起動したときの状態に戻しますか？", DialogButtons::YesNo) !=
        DialogResult::Yes)
        return;
    ForgetRememberedSettings();
    // An open graph stays where the operator has it; a closed one opens beside again.
    if (PlotWindow1 == nullptr)
        graphGeometry_.clear();
    else if (!PlotWindow1->isVisible())
        PlotWindow1->ForgetPlacement();
    Restore(RememberedSettings{});
    SettingsOnFile();
}

void TForm1::ShowPortDevice() {
    ComboBox2->setToolTip(Text(PortToolTip(Utf8(ComboBox2->currentText()))));
}

bool TForm1::RunInProgress() const {
    return run_->RunInProgress();
}

const std::string& TForm1::SaveDialogFileName() const {
    return saveCommand_->DialogFileName();
}

void TForm1::SetSaveDialogFileName(std::string name) {
    saveCommand_->SetDialogFileName(std::move(name));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A run or a save is under way further down the stack: end the run with what it has,
    // and ask the close question once that has returned, so no data is lost or freed in use.
    if (RunInProgress() || savesInProgress_ > 0) {
        event->ignore();
        closePending_ = true;
        if (RunInProgress())
            RunGuarded([this] { run_->RequestStop(); });
        return;
    }
    closePending_ = false;
    bool canClose = false;
    RunGuarded([&] { canClose = FormCloseQuery(); });
    if (canClose) {
        // Closing hides the graph window with this one; what the operator left is remembered.
        graphShownAtClose_ = PlotWindow1 != nullptr && PlotWindow1->isVisible();
        journal_->Closed();
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::EndSession(int signal) {
    if (endingSignal_ != 0)
        return;
    endingSignal_ = signal;
    // Only a run that is receiving: the question before a run ends with the event loops.
    if (RunInProgress() && Run.Measuring)
        RunGuarded([this] { run_->RequestStop(); });
    // The run's loop ends by the stop; the dialogs shown end with their event loops.
    QCoreApplication::exit(SignalNotifier::ExitStatus(signal));
}

void TForm1::ResumePendingClose() {
    if (!closePending_ || RunInProgress() || savesInProgress_ > 0)
        return;
    QTimer::singleShot(0, this, [this] {
        if (closePending_ && isVisible())
            close();
    });
}

void TForm1::PumpDuringSave() {
    // Painting and timers go on; the operator's input waits until the save has ended.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// SettingsControls

int32_t TForm1::CountValue() const {
    return SpinEdit1->Value();
}

void TForm1::SetCountMaximum(int32_t maximum) {
    SpinEdit1->SetMaxValue(maximum);
}

int32_t TForm1::IntervalValue() const {
    return SpinEdit2->Value();
}

void TForm1::SetIntervalMaximum(int32_t maximum) {
    SpinEdit2->SetMaxValue(maximum);
}

void TForm1::SetIntervalMinimum(int32_t minimum) {
    SpinEdit2->SetMinValue(minimum);
}

void TForm1::SetIntervalValue(int32_t value) {
    // The box's change signal runs SpinEdit2Change at once, inside its own guard.
    SpinEdit2->SetValue(value);
}

bool TForm1::MicrosecondSelected() const {
    return RadioButton1->isChecked();
}

std::string TForm1::SpeedText() const {
    return Utf8(ComboBox1->currentText());
}

std::string TForm1::ConversionText() const {
    return Utf8(ComboBox3->currentText());
}

void TForm1::SetCaption(SettingsCaption label, const std::string& text) {
    switch (label) {
    case SettingsCaption::Label2:
        Label2->setText(Text(text));
        FitCaption(Label2);
        break;
    case SettingsCaption::Label3:
        Label3->setText(Text(text));
        FitCaption(Label3);
        break;
    case SettingsCaption::Label24:
        Label24->setText(Text(text));
        FitCaption(Label24);
        break;
    case SettingsCaption::Label8:
        Label8->setText(Text(text));
        break;
    case SettingsCaption::Label13:
        Label13->setText(Text(text));
        break;
    case SettingsCaption::Label14:
        Label14->setText(Text(text));
        break;
    case SettingsCaption::Label19:
        Label19->setText(Text(text));
        break;
    }
}

// RunView

// The loop tells the count on every pass of its waits and every value as it arrives; the
// window shows them together at most once every LiveUpdates::MinGap.
void TForm1::ShowCount(int32_t number) {
    live_.Count(number);
    ScheduleLive();
}

void TForm1::ValueStored(int32_t, double value) {
    live_.Value(value);
    ScheduleLive();
}

void TForm1::ListLine(const std::string& line) {
    // A line ends at its carriage return, as the pane shows it.
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
        shown.pop_back();
    live_.Line(std::move(shown));
    ScheduleLive();
}

void TForm1::SetLiveClock(std::function<LiveUpdates::Clock::time_point()> clock) {
    liveClock_ = std::move(clock);
}

void TForm1::ScheduleLive() {
    const LiveUpdates::Clock::time_point now = liveClock_();
    // During a run the loop shows what it has read as it goes to wait (UntilNextFrame), so that
    // the values of one frame are shown together; the timer, a gap later, only serves a loop
    // that reads on without waiting, catching up.
    if (live_.Due(now) && !loopFrames_) {
        ShowLive(now);
        return;
    }
    const auto later = loopFrames_ ? LiveUpdates::MinGap : std::chrono::milliseconds(0);
    if (live_.Pending() && !liveTimer_->isActive())
        liveTimer_->start(std::max(live_.WaitFrom(now) + later, std::chrono::milliseconds(1)));
}

std::chrono::milliseconds TForm1::UntilNextFrame() {
    const LiveUpdates::Clock::time_point now = liveClock_();
    if (live_.Due(now))
        ShowLive(now);
    return live_.WaitFrom(now);
}

void TForm1::FlushLive() {
    liveTimer_->stop();
    if (live_.Pending())
        ShowLive(liveClock_());
}

void TForm1::ShowLive(LiveUpdates::Clock::time_point now) {
    liveTimer_->stop();
    ++liveShows_;
    LiveUpdates::Batch batch = live_.Take(now);
    if (batch.Count) {
        ++countUpdates_;
        Label22->setText(QString::number(*batch.Count));
    }
    if (!batch.Lines.empty()) {
        QString lines;
        for (const std::string& line : batch.Lines) {
            if (!lines.isEmpty())
                lines += QLatin1Char('\n');
            lines += Text(line);
        }
        ListInPane(*Memo1, lines);
    }
    if (!batch.Values.empty()) {
        Graph()->AppendValues(batch.Values);
        // The count shows 1 while the first value is awaited; the progress counts values.
        progressCount_ += static_cast<int32_t>(batch.Values.size());
        ShowProgress();
    }
}

void TForm1::RunEnded(const RunOutcome& outcome) {
    loopFrames_ = false;
    FlushLive();
    EndProgress();
    // Before the box that tells how the run ended waits for the operator. The values kept
    // before an error are left for the operator to save.
    if (std::exchange(endedWithData_, false) && outcome.End != RunEnd::Error)
        AutoSaveLastRun();
}

void TForm1::ShowCommand(const std::string& text) {
    Label8->setText(Text(text));
}

void TForm1::SetStartCaption(const std::string& caption) {
    Button1->setText(Text(caption));
}

void TForm1::ClearResults() {
    // The results are cleared as the run begins, with the settings it is started with; the
    // pitch is left to the axis so that a speed that is no number does not stop the run.
    PlotAxis axis = PlotAxisFor(Settings.ModeLetter, Settings.IntervalText, Settings.SpeedText, "",
                                Settings.ConvCode);
    axis.PlannedCount = PlanRun(Settings, CommX1->BitRate()).Target;
    Graph()->BeginRun(axis,
                      PlotRunInfo{{}, PlotSettingsText(Settings), {}, Edit1->text().trimmed()});
    plotRunOpen_ = true;
    // From here on the last run is the one being received: nothing is saved until it has ended.
    receiving_ = true;
    ShowSavedFile({});
    saveAfterRun_ = Save1->isEnabled();
    Save1->setEnabled(false);
    saveRefused_->setEnabled(true);
    liveTimer_->stop();
    live_.Reset();
    loopFrames_ = true;
    BeginProgress();
    runNote_ = Edit1->text().trimmed().toStdString();
    Memo1->clear();
    Label16->clear();
    Label17->clear();
    Label22->clear();
}

void TForm1::ShowStatistics(const std::string& meanText, const std::string& stdDevText) {
    // The pane, the count and the graph hold every value before the statistics join them.
    FlushLive();
    Label16->setText(Text(meanText));
    Label17->setText(Text(stdDevText));
    // Shown only once the run's values are committed; the numbers keep every digit.
    const Statistics statistics = ComputeStatistics(Run.Samples, Run.SampleCount);
    plotRunOpen_ = false;
    Graph()->EndRun(statistics.Mean, statistics.StdDev);
    lastRunStarted_ = Graph()->RunInfo().Started;
    endedWithData_ = true;
}

void TForm1::EnableSave() {
    saveAfterRun_ = true;
    if (!receiving_)
        Save1->setEnabled(true);
}

int32_t TForm1::Correction() {
    return SpinEdit3->Value();
}
