/*
 * Carries out one measurement per click of the start button. Button1Click settles unsaved data,
 * gives control to one of two receive loops and passes the result to Finish, or goes to
 * KeepBeforeError when anything throws. Both form the statistics first and move the samples into
 * the shared RunState only once that has worked, so a failure leaves the previous run in place.
 * lastOutcome_ has to be set before either is called, because both read it.
 */
#include "measurement/MeasurementRun.h"

#include "measurement/Extended.h"
#include "measurement/NumText.h"
#include "platform/Exceptions.h"

#include <cmath>
#include <optional>
#include <utility>

// The samples count from 1: samples[0] is never read, so the vector must hold count + 1 elements.
// Callers here test for a positive count first, since both divisions are by n.
Statistics ComputeStatistics(const std::vector<double>& samples, int32_t count) {
    const double n = count;
    double sum = 0.0;
    for (int32_t i = 1; i <= count; ++i)
        sum = StoreDouble(static_cast<long double>(sum) + samples[i]);
    const double mean = StoreDouble(static_cast<long double>(sum) / n);

    // Taken about the rounded mean, in a second pass over the data.
    double squares = 0.0;
    for (int32_t i = 1; i <= count; ++i) {
        const long double d = static_cast<long double>(samples[i]) - mean;
        squares = StoreDouble(static_cast<long double>(squares) + d * d);
    }
    // Divides by n, not n - 1. For the samples 1 and 3 the mean is 2, the squares add up to 2, the
    // variance is 1 and the deviation is 1.
    const double variance = StoreDouble(static_cast<long double>(squares) / n);
    const double deviation = StoreDouble(std::sqrt(static_cast<long double>(variance)));
    return {FloatToStr(mean), FloatToStr(deviation), mean, deviation};
}

void UMean(RunState& state) {
    Statistics statistics = ComputeStatistics(state.Samples, state.SampleCount);
    state.MeanText = std::move(statistics.MeanText);
    state.StdDevText = std::move(statistics.StdDevText);
}

namespace {

// The message of the error being handled, for the journal.
std::string MessageOf(std::exception_ptr error) {
    // Rethrowing lets the handlers sort the error by type. The first match wins, so Exception
    // stands before the general std::exception, and an unknown type still gives the journal an
    // (empty) text.
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

} // namespace

MeasurementRun::MeasurementRun(SamplingSettings& settings, RunState& state, MeasurementPort& port,
                               RunView& view, OperatorDialogs& dialogs,
                               std::function<bool()> saveCommand, PaceClock& clock)
    : settings_(settings), state_(state), port_(port), view_(view), dialogs_(dialogs),
      saveCommand_(std::move(saveCommand)), loops_(settings, port, view, clock) {}

std::string LostConnectionText(int32_t values, int32_t requested) {
    return "データを " + IntToStr(values) + " 個受信したところで接続が切れました（要求 " +
           IntToStr(requested) + " 個）";
}

std::string IncompleteReplyText(int32_t values, int32_t requested) {
    return "応答が終わりの印 FIN なしで途切れました（受信 " + IntToStr(values) + " 個／要求 " +
           IntToStr(requested) + " 個）";
}

std::string CutLeadText(int32_t leadByte) {
    const char hex[] = "0123456789ABCDEF";
    // One hex digit for each half of the byte: 53, the character '5', gives 3 and 5, hence "0x35".
    const std::string code = {'0', 'x', hex[(leadByte >> 4) & 0xF], hex[leadByte & 0xF]};
    return "応答の先頭で読み捨てたバイト '" + std::string(1, static_cast<char>(leadByte)) + "' (" +
           code +
           ") は数値の一部です。応答に先頭のバイトがなく、最初の値が欠けているおそれが"
           "あります";
}

std::string PastCountText(int32_t values, int32_t requested) {
    return "要求した数を超えてデータが届いたため中止コマンドを送りました（受信 " +
           IntToStr(values) + " 個／要求 " + IntToStr(requested) + " 個／超過 " +
           IntToStr(values - requested) + " 個）";
}

std::string EndCheckText(const RunOutcome& outcome) {
    if (EndedAsRequested(outcome) || outcome.Values == 0)
        return {};
    const std::string counts =
        "（受信 " + IntToStr(outcome.Values) + " 個／要求 " + IntToStr(outcome.Requested) + " 個）";
    // A negative CutLeadByte means that none was noted. This test comes before the comparison of
    // counts because a damaged first value matters even when the counts agree.
    if (outcome.CutLeadByte >= 0)
        return CutLeadText(outcome.CutLeadByte) + counts;
    // Tested ahead of the ending, as a run past its count can end by a "B" as well as by a quiet
    // line. With 12 values for 10 requested the text reports 2 in excess; a request of 0 or less
    // sets no limit to exceed.
    if (outcome.Values > outcome.Requested && outcome.Requested > 0)
        return PastCountText(outcome.Values, outcome.Requested);
    switch (outcome.End) {
    case RunEnd::BreakAnswer:
        return "測定器が応答を途中で終えました (B)" + counts;
    case RunEnd::EndMarker:
        return "受信データ数が要求と異なります" + counts;
    case RunEnd::QuietLine:
        return IncompleteReplyText(outcome.Values, outcome.Requested);
    default:
        return {};
    }
}

std::string KeptBeforeErrorText(int32_t values, int32_t requested) {
    return "エラーの前に受信したデータ " + IntToStr(values) + " 個を残しました（要求 " +
           IntToStr(requested) + " 個）";
}

void MeasurementRun::Button1Click() {
    // The receive loop handles window events while it waits, so a second click can arrive inside
    // the first.
    if (runInProgress_)
        return;
    runInProgress_ = true;
    // A destructor resets the flag on every way out, including the EAbort below and an error
    // passed on from the loop; otherwise the start button would stay dead.
    struct ClearOnExit {
        bool& flag;
        ~ClearOnExit() { flag = false; }
    } clearOnExit{runInProgress_};

    // Only a save that completed or a No lets the run replace the data: Cancel (or Esc), a
    // cancelled file dialog, a declined question and a failed save all end the click here.
    if (!state_.DataSaved) {
        const DialogResult answer =
            dialogs_.Ask(kUnsavedCaption, kUnsavedQuestion, DialogButtons::YesNoCancel);
        // saveCommand_ is called only after a Yes. The throw comes before the state and the view
        // are touched, so the unsaved run stays as it was.
        if (answer == DialogResult::Cancel || (answer == DialogResult::Yes && !saveCommand_()))
            throw EAbort();
    }

    state_.Measuring = true;
    view_.SetStartCaption(kMeasuringCaption);
    view_.ClearResults();
    const int32_t correction = view_.Correction();
    if (recorder_ != nullptr)
        recorder_->RunStarted(settings_, correction);
    EndingNotice notice;
    try {
        // "C" selects the millisecond loop; any other letter takes the microsecond one.
        ReceivedData data = settings_.ModeLetter == "C" ? loops_.Receive_C(correction)
                                                        : loops_.Receive_L(correction);
        // Copied before Finish, which words its message from lastOutcome_.
        lastOutcome_ = loops_.LastOutcome();
        view_.SetStartCaption(kStartCaption);
        notice = Finish(data);
    } catch (...) {
        // The error may come from Finish after the loop ended normally, for example by an overflow
        // in the statistics. End is therefore overwritten, while the counts are kept.
        lastOutcome_ = loops_.LastOutcome();
        lastOutcome_.End = RunEnd::Error;
        KeepBeforeError(MessageOf(std::current_exception()));
        view_.RunEnded(lastOutcome_);
        throw;
    }
    // The run has ended (its clock stopped, its automatic save made) before a box waits for
    // the operator, who may come hours later.
    view_.RunEnded(lastOutcome_);
    if (notice.Error)
        dialogs_.ShowError(notice.Text);
    else if (!notice.Text.empty())
        dialogs_.ShowMessage(notice.Text);
}

void MeasurementRun::KeepBeforeError(const std::string& errorMessage) {
    // The loop fills this only when the reading itself failed. After an error in Finish it is
    // empty, and the last run stays.
    ReceivedData kept = loops_.TakeKeptOnError();
    std::optional<Statistics> statistics;
    if (kept.SampleCount > 0) {
        try {
            statistics = ComputeStatistics(kept.Samples, kept.SampleCount);
        } catch (const EOverflow&) {
            // Values whose sum does not fit a double give no run to show; the error says why.
        }
    }
    // The journal gets its entry even when nothing can be kept. The texts are then empty, though
    // the number of values may not be zero. It comes before the moves below, which empty the
    // texts.
    if (recorder_ != nullptr)
        recorder_->RunEnded(RunEnd::Error, lastOutcome_.Values,
                            statistics ? statistics->MeanText : "",
                            statistics ? statistics->StdDevText : "", errorMessage);
    if (!statistics)
        return;
    state_.Samples = std::move(kept.Samples);
    state_.SampleCount = kept.SampleCount;
    state_.MeanText = std::move(statistics->MeanText);
    state_.StdDevText = std::move(statistics->StdDevText);
    // The error may have skipped the reset of the caption in Button1Click.
    view_.SetStartCaption(kStartCaption);
    view_.EnableSave();
    view_.ShowStatistics(state_.MeanText, state_.StdDevText);
    state_.NoRunYet = false;
    state_.Measuring = false;
    state_.DataSaved = false;
}

MeasurementRun::EndingNotice MeasurementRun::Finish(ReceivedData& data) {
    const bool lost = data.End == RunEnd::LostConnection;
    // Closed before anything else, so that neither the early return for an empty run nor an
    // overflow in the statistics can bypass it.
    if (lost)
        port_.Close(); // its threads would wait on a device that is gone

    // Without values the samples and statistics of the last run stay in RunState; only the
    // displayed results were cleared.
    if (data.SampleCount == 0) {
        if (recorder_ != nullptr)
            recorder_->RunEnded(data.End, 0, "", "", "");
        if (lost)
            return {true, LostConnectionText(0, data.Requested)};
        return {false, kZeroDataMessage};
    }
    // Computed before anything is committed, so that an overflow leaves the last run whole.
    Statistics statistics = ComputeStatistics(data.Samples, data.SampleCount);
    // Told before the texts are moved into RunState, after which they could no longer be passed
    // on.
    if (recorder_ != nullptr)
        recorder_->RunEnded(data.End, data.SampleCount, statistics.MeanText, statistics.StdDevText,
                            "");
    state_.Samples = std::move(data.Samples);
    state_.SampleCount = data.SampleCount;
    state_.MeanText = std::move(statistics.MeanText);
    state_.StdDevText = std::move(statistics.StdDevText);

    view_.EnableSave();
    view_.ShowStatistics(state_.MeanText, state_.StdDevText);
    state_.NoRunYet = false;
    state_.Measuring = false;
    // Makes the next click ask before it replaces these values.
    state_.DataSaved = false;

    if (lost)
        return {true, LostConnectionText(data.SampleCount, data.Requested)};
    return {false, EndCheckText(lastOutcome_)};
}

// The start and end of a run are reported from this class, the command and the values from the
// loops, so both need the same recorder.
void MeasurementRun::SetRecorder(RunRecorder* recorder) {
    recorder_ = recorder;
    loops_.SetRecorder(recorder);
}

void MeasurementRun::Button2Click() {
    if (!state_.Measuring)
        return;
    // No read is cancelled here: values still under way are stored until the "B" arrives.
    port_.SendString(kBreakCommand);
    loops_.BreakRequested();
}

void MeasurementRun::RequestStop() {
    // Tests runInProgress_ because Measuring can still be set with no loop running, and a break
    // would then be sent for nothing.
    if (!runInProgress_)
        return;
    port_.SendString(kBreakCommand);
    loops_.RequestStop();
    // Comes after the stop request, so that a loop woken from its read already finds the request
    // and does not wait again.
    port_.CancelRead();
}
