// One measurement run from the operator's side: the start and stop buttons, the statistics
// and the flags that guard the data of the last run.
#pragma once

#include "measurement/MeasurementPort.h"
#include "measurement/ReceiveLoops.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"
#include "platform/Dialogs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The controls a run writes besides those of ReceiveObserver; the window implements it.
class RunView : public ReceiveObserver {
public:
    // The start button's caption (Button1).
    virtual void SetStartCaption(const std::string& caption) = 0;
    // Clears the received-values pane (Memo1) and the captions of Label16, Label17, Label22.
    virtual void ClearResults() = 0;
    // The mean (Label16) and the standard deviation (Label17).
    virtual void ShowStatistics(const std::string& meanText, const std::string& stdDevText) = 0;
    // Enables File > Save (Save1); it is never disabled again.
    virtual void EnableSave() = 0;
    // The receive interval correction in milliseconds (SpinEdit3), read once per run.
    virtual int32_t Correction() = 0;
    // Every run that started ends here, after its results were shown and before the message or
    // error box that tells how it ended, also when it ends by an error (which then passes on).
    virtual void RunEnded(const RunOutcome& outcome) { (void)outcome; }
};

struct Statistics {
    std::string MeanText;
    std::string StdDevText;
    // The same as numbers, for the graph, which must not lose digits to the texts.
    double Mean = 0.0;
    double StdDev = 0.0;
};

// Mean and population standard deviation of samples[1..count] as text; count > 0. Sums are
// formed in extended precision and stored as doubles at every step; raises EOverflow when a
// sum or square is too large for a double.
Statistics ComputeStatistics(const std::vector<double>& samples, int32_t count);
// Writes MeanText and StdDevText from Samples and SampleCount (> 0).
void UMean(RunState& state);

class MeasurementRun {
public:
    // `saveCommand` is File > Save (Save1Click): true when both files were saved, false when
    // the operator declined one of its questions; it may raise EAbort when the operator
    // cancels, or the error of a failed save.
    MeasurementRun(SamplingSettings& settings, RunState& state, MeasurementPort& port,
                   RunView& view, OperatorDialogs& dialogs, std::function<bool()> saveCommand,
                   PaceClock& clock = SystemPaceClock());

    // The start button: asks about unsaved data (Cancel starts nothing), runs the receive loop of
    // the mode and shows the statistics. Returns at once while a run is in progress, since RunState
    // holds one run. A lost connection keeps the values received as the run and reports it in the
    // error box; an ending that differs from the request (a count other than the one asked for, a
    // "B" no stop asked for) is reported in a message with both numbers. An error (a field that is
    // no number, an overflow) keeps the values before it as the run, then passes on.
    void Button1Click();
    // The stop button: sends the break command while Measuring; the loop ends at the
    // instrument's "B", as the operator asked.
    void Button2Click();

    // True from the start of Button1Click until it returns (Measuring cannot tell: it stays
    // true after a run without data).
    bool RunInProgress() const { return runInProgress_; }
    // For closing the window during a run and a second Ctrl-C: sends the break command,
    // cancels a pending read and makes the loop end at its next step with the values received
    // so far, so that Button1Click returns at once.
    void RequestStop();

    // How the last run that started ended; End is Error until a run has ended.
    const RunOutcome& LastOutcome() const { return lastOutcome_; }

    ReceiveLoops& Loops() { return loops_; }
    // Told the start, every value and the end of each run (the journal); nullptr for none.
    void SetRecorder(RunRecorder* recorder);

private:
    // What a run's ending tells the operator once the run has ended: an error box, a message
    // or (empty) nothing.
    struct EndingNotice {
        bool Error = false;
        std::string Text;
    };
    // Commits a run with data and shows its statistics; returns what went short.
    EndingNotice Finish(ReceivedData& data);
    // Makes the values a run received before its error the last run with data, as a run
    // that ended does, when there are any and their statistics can be formed.
    void KeepBeforeError(const std::string& errorMessage);

    SamplingSettings& settings_;
    RunState& state_;
    MeasurementPort& port_;
    RunView& view_;
    OperatorDialogs& dialogs_;
    std::function<bool()> saveCommand_;
    ReceiveLoops loops_;
    RunRecorder* recorder_ = nullptr;
    bool runInProgress_ = false;
    RunOutcome lastOutcome_;
};

// The error box text after a lost connection: the values received and those asked for.
std::string LostConnectionText(int32_t values, int32_t requested);
// The message after a reply that fell quiet without its end marker, short of the values asked.
std::string IncompleteReplyText(int32_t values, int32_t requested);
// The message after a reply whose discarded leading byte `leadByte` was part of a number.
std::string CutLeadText(int32_t leadByte);
// The message after a reply that went on past the values asked for.
std::string PastCountText(int32_t values, int32_t requested);
// The message after an ending that differs from the request; empty for one that does not.
std::string EndCheckText(const RunOutcome& outcome);
// What torvex-run adds to an error's message when the values before it were kept.
std::string KeptBeforeErrorText(int32_t values, int32_t requested);

// The texts of the run, shared with tests and torvex-run.
inline constexpr const char* kUnsavedCaption = "保存確認";
inline constexpr const char* kUnsavedQuestion = "測定されたデータが保存されていません\r\n保存します"
                                                "か？\r\n\r\n「いいえ」を選択すると測定されたデー"
                                                "タは\r\n破棄されます！";
inline constexpr const char* kZeroDataMessage = "受信エラー！受信データ数が 0 です";
inline constexpr const char* kStartCaption = "測定開始";
inline constexpr const char* kMeasuringCaption = "測定中";
