// The main window Form1: its controls, menu and serial component, laid out in pixels at 96 dpi,
// and the wiring of every control to the measurement logic. The window owns widgets and wires
// them; what the handlers do lives in measurement/.
#pragma once

#include "app/AutoSaveDialog.h"
#include "app/FramedPaceClock.h"
#include "app/LiveUpdates.h"
#include "app/RememberedSettings.h"
#include "measurement/MeasurementPort.h"
#include "measurement/MeasurementRun.h"
#include "measurement/RunJournal.h"
#include "measurement/RunProgress.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"
#include "measurement/SaveCommand.h"
#include "measurement/SettingsHandlers.h"
#include "platform/Dialogs.h"

#include <QDateTime>
#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTimer;
class TCommX;
class TDigitsReadout;
class TPlotWindow;
class TRunHistory;
struct JournalRun;
struct RestoredRun;
class TSpinEdit;

// The window's caption; the character between the words is the ideographic space.
inline constexpr const char* kMainCaption = "TORVEX　Sampling Program";
// The outer frame's position and size at 96 dpi.
inline constexpr int kMainLeft = 276;
inline constexpr int kMainTop = 106;
inline constexpr int kMainWidth = 479;
inline constexpr int kMainHeight = 386;

class TForm1 : public QMainWindow, private SettingsControls, private RunView {
    Q_OBJECT
public:
    // `dialogs` asks the operator's questions and shows the save dialog and messages; the
    // program passes the real boxes, tests a scripted stand-in.
    explicit TForm1(OperatorDialogs& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    // The handlers, each run inside the error guard by the control or menu item that raises it.
    void FormCreate();
    void ComboBox2Change();
    void Button1Click();
    void Button2Click();
    // File > Save; true when both result files were saved.
    bool Save1Click();
    void Exit1Click();
    // The close query: false keeps the window open.
    bool FormCloseQuery();
    void Help2Click();
    void ShowAboutBox();
    // View > Graph: shows the graph window beside this one, or raises it.
    void Graph1Click();
    // Settings > Ports: the port dialog; a changed assignment closes the port.
    void Ports1Click();
    // Settings > Defaults: after a Yes, the settings of a fresh start, forgotten on file too.
    void Defaults1Click();

    // The settings as the operator leaves them, and their restoring through the controls'
    // own handlers (values equal to what a control shows are left alone). The graph window
    // opens once the event loop runs, so that it follows the main window (MainFormSettings.cpp).
    RememberedSettings Remembered() const;
    void Restore(const RememberedSettings& settings);
    // From now on the settings are written to the file shortly after each change, so that a
    // crash or a kill keeps them; the program calls it once the remembered ones are restored.
    void KeepSettingsWritten();
    // Whether the operator has been told that the settings cannot be written.
    bool SettingsNoticeGiven() const { return settingsNoticeGiven_; }

    // View > 測定履歴: the window of the journaled runs.
    void History1Click();
    // At start: says once when the journal cannot be kept, offers back every run that a crash
    // left unsaved (newest first), then prunes the journal.
    void OfferRecovery();
    // Makes a journaled run the last run, as if it had just ended.
    void RestoreLastRun(const RestoredRun& restored);
    // Saves a journaled run through the Save command, as the last run is saved.
    void SaveJournalRun(const JournalRun& journal);
    // The journal of this window's runs.
    JournalSession& Journal() { return *journal_; }

    // Settings > 自動保存: the folder and name pattern of the save without a dialog.
    void AutoSave1Click();
    const AutoSaveSettings& AutoSave() const { return autoSave_; }
    void SetAutoSave(const AutoSaveSettings& settings);
    // The data file of the last automatic save, and the notice of the last one that failed.
    const std::string& LastAutoSaved() const { return lastAutoSaved_; }
    const std::string& LastAutoSaveProblem() const { return lastAutoSaveProblem_; }

    // True from a press of the start button until its run has ended.
    bool RunInProgress() const;
    // A close was asked for during a run or a save and follows once that has ended.
    bool ClosePending() const { return closePending_; }
    // A signal ends the session: a run ends at once as by the stop button, keeping its values,
    // and the program leaves its event loop with the signal's exit status, asking nothing.
    // The journal is not marked as ended normally, so an unsaved run is offered back.
    void EndSession(int signal);

    // The measurement state: the settings and the last run with data.
    SamplingSettings Settings;
    RunState Run;

    // The components, named as the operator's manual and the handlers know them.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label22 = nullptr;
    QLabel* Label23 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label24 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    TSpinEdit* SpinEdit2 = nullptr;
    TSpinEdit* SpinEdit1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QPushButton* Button2 = nullptr;
    TSpinEdit* SpinEdit3 = nullptr;
    // The progress of a run beside the count: the values asked for, the share done, the time
    // since the start and to go, and in the microsecond mode the two phases of the run.
    QLabel* Label25 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label26 = nullptr;
    QLabel* Label27 = nullptr;
    // The note of the next run ("メモ"), empty at start.
    QLabel* Label28 = nullptr;
    QLineEdit* Edit1 = nullptr;

    QMenu* File1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Measure1 = nullptr;
    QAction* Start1 = nullptr;
    QAction* Stop1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* Graph1 = nullptr;
    QMenu* Settings1 = nullptr;
    QAction* Ports1 = nullptr;
    QAction* Defaults1 = nullptr;
    QAction* AutoSave1 = nullptr;
    QAction* History1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QAction* About2 = nullptr;

    TCommX* CommX1 = nullptr;
    // The graph window, null until it is first shown or a run begins; from then on it is fed
    // by every run, so that opening it late still shows the last run with data.
    TPlotWindow* PlotWindow1 = nullptr;
    // The graph window, made now if it was not yet.
    TPlotWindow* Graph();
    // The history window, made when first asked for.
    TRunHistory* RunHistory1 = nullptr;

    // For tests: the clock that spaces the updates of a run in progress (the count, the pane,
    // the graph), how many times the count was set, and how many times the progress timer
    // brought the times up to date on its own.
    void SetLiveClock(std::function<LiveUpdates::Clock::time_point()> clock);
    int CountUpdates() const { return countUpdates_; }
    int ProgressTicks() const { return progressTicks_; }
    int LiveShows() const { return liveShows_; }
    TDigitsReadout* CountReadout() const { return countReadout_; }
    // For tests: how many times the run loops have waited, since this window opened.
    int LoopWaits() const { return paceClock_->Waits(); }

    // The file name the save dialog offers next.
    const std::string& SaveDialogFileName() const;
    void SetSaveDialogFileName(std::string name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The layout (MainFormLayout.cpp).
    void CreateControls();
    void CreateMenu();
    void SetTabOrder();
    void FitOuterSize(const QMargins& frame);
    void FitOuterSizeOnceFramed(int attempts);
    void ConnectHandlers();
    // The port box's tooltip names the device of the chosen COM name.
    void ShowPortDevice();
    // Creates the journal and wires it to the run and the save command.
    void SetUpJournal();
    // Saves the run that has just ended with data, when the automatic save is on.
    void AutoSaveLastRun();
    // Runs `work` as a save: a close asked for meanwhile waits until it has ended.
    template <class F> void AsSave(F&& work);
    // Asks for the close again once the run or the save that held it back has ended.
    void ResumePendingClose();
    // The caption names the data file that the run on screen was saved to, folder included;
    // an empty name gives the plain caption back (a new run is saved nowhere yet).
    void ShowSavedFile(const std::string& dataFile);
    // True, after a notice, while a run is receiving: what a save would write is not the run on
    // screen until the run has ended.
    bool RefuseSaveDuringRun();
    // Keeps the window painting during a long save without letting a second command start.
    void PumpDuringSave();
    // What the saved files and the journal tell of the settings controls as they stand now.
    SaveWindowValues WindowValues() const;
    // Asks for the settings to be written once the changes of the moment have settled.
    void SettingsChanged();
    void WriteSettingsIfChanged();
    // The file holds what the window shows (or was told to forget it): nothing to write.
    void SettingsOnFile();
    // Tells the operator, once a session, that the settings cannot be written.
    void SettingsNotWritten(const std::string& notice);

    // SettingsControls
    int32_t CountValue() const override;
    void SetCountMaximum(int32_t maximum) override;
    int32_t IntervalValue() const override;
    void SetIntervalMaximum(int32_t maximum) override;
    void SetIntervalMinimum(int32_t minimum) override;
    void SetIntervalValue(int32_t value) override;
    bool MicrosecondSelected() const override;
    std::string SpeedText() const override;
    std::string ConversionText() const override;
    void SetCaption(SettingsCaption label, const std::string& text) override;

    // RunView
    void ShowCount(int32_t number) override;
    void ValueStored(int32_t number, double value) override;
    void ListLine(const std::string& line) override;
    void ShowCommand(const std::string& text) override;
    void SetStartCaption(const std::string& caption) override;
    void ClearResults() override;
    void ShowStatistics(const std::string& meanText, const std::string& stdDevText) override;
    void EnableSave() override;
    int32_t Correction() override;
    void RunEnded(const RunOutcome& outcome) override;

    // Shows what the run gathered once MinGap has passed since the last update, or arms the
    // timer that shows it then.
    void ScheduleLive();
    // The loop's clock asks before each wait: shows what the run read when an update is due,
    // and tells how long the loop may leave arriving values for the next one.
    std::chrono::milliseconds UntilNextFrame();
    // Shows what waits now, at the end of a run.
    void FlushLive();
    void ShowLive(LiveUpdates::Clock::time_point now);
    // The progress controls (MainFormProgress.cpp).
    void CreateProgressControls(QWidget* client);
    void BeginProgress();
    void ShowProgress();
    void EndProgress();
    // The bar's share done, given to the bar when its filled part moves by a pixel.
    void ShowPermille(int permille);

    OperatorDialogs& dialogs_;
    SettingsHandlers settingsHandlers_;
    std::unique_ptr<MeasurementPort> port_;
    std::unique_ptr<SaveCommand> saveCommand_;
    std::unique_ptr<FramedPaceClock> paceClock_;
    std::unique_ptr<MeasurementRun> run_;
    std::unique_ptr<JournalSession> journal_;
    int savesInProgress_ = 0;
    bool closePending_ = false;
    int endingSignal_ = 0;
    bool outerSizeFitted_ = false;
    // Whether the graph window was open when this window was closed.
    bool graphShownAtClose_ = false;
    // Where the graph window goes once it is made.
    QByteArray graphGeometry_;
    // Writes the settings a moment after the last change; null until KeepSettingsWritten.
    QTimer* settingsWrite_ = nullptr;
    RememberedSettings writtenSettings_;
    // A run is receiving (from its start after the unsaved-data question until it has ended);
    // Save1 is greyed meanwhile and is enabled afterwards as saveAfterRun_ says.
    bool receiving_ = false;
    bool saveAfterRun_ = false;
    // The save key during a run, which only tells why nothing is saved.
    QShortcut* saveRefused_ = nullptr;
    // The notice that the settings cannot be written has been given.
    bool settingsNoticeGiven_ = false;
    // The graph holds a run that has begun and has not yet ended with data.
    bool plotRunOpen_ = false;
    // When the last run with data began, as the graph knows it.
    QDateTime lastRunStarted_;
    // What a run in progress shows, gathered between two updates.
    LiveUpdates live_;
    QTimer* liveTimer_ = nullptr;
    // A run's loop is reading: it shows the updates as it goes to wait.
    bool loopFrames_ = false;
    std::function<LiveUpdates::Clock::time_point()> liveClock_ = LiveUpdates::Clock::now;
    int countUpdates_ = 0;
    int liveShows_ = 0;
    TDigitsReadout* countReadout_ = nullptr;
    // The plan of the run in progress, its start and the count last shown.
    RunPlan plan_;
    LiveUpdates::Clock::time_point runStarted_{};
    int32_t progressCount_ = 0;
    bool progressRunning_ = false;
    QTimer* progressTimer_ = nullptr;
    LiveUpdates::Clock::time_point progressShown_{};
    int progressTicks_ = 0;
    // The progress in the graph's title and when it was set.
    QString graphProgress_;
    LiveUpdates::Clock::time_point graphProgressShown_{};
    int graphProgressPermille_ = 0;
    // The note of the run in progress or of the last one, as it was started.
    std::string runNote_;
    // A run has just ended with data: the automatic save follows.
    bool endedWithData_ = false;
    AutoSaveSettings autoSave_ = StoredAutoSaveSettings();
    std::string lastAutoSaved_;
    std::string lastAutoSaveProblem_;
};

template <class F> void TForm1::AsSave(F&& work) {
    ++savesInProgress_;
    struct EndSave {
        TForm1& form;
        ~EndSave() {
            --form.savesInProgress_;
            form.ResumePendingClose();
        }
    } endSave{*this};
    std::forward<F>(work)();
}
