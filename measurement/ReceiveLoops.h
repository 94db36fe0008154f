// The exchange with the instrument during one run: reopen the port, send the command line,
// read the reply byte by byte and turn every delimited number into a sample.
#pragma once

#include "measurement/MeasurementPort.h"
#include "measurement/RunOutcome.h"
#include "measurement/RunRecorder.h"
#include "measurement/SamplingSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What a run shows while it receives; the window wires it to its controls, torvex-run to the
// terminal.
class ReceiveObserver {
public:
    virtual ~ReceiveObserver() = default;

    // The running count (Label22), shown on every pass of the pacing wait.
    virtual void ShowCount(int32_t number) = 0;
    // One line for the received-values pane (Memo1).
    virtual void ListLine(const std::string& line) = 0;
    // Every value as it is stored, for a live plot.
    virtual void ValueStored(int32_t number, double value) {
        (void)number;
        (void)value;
    }
    // The command text (Label8) as the run recomputes it.
    virtual void ShowCommand(const std::string& text) { (void)text; }
};

// The clock and event pump of the pacing wait; tests and the fuzz target replace it so that
// waits take no real time.
class PaceClock {
public:
    virtual ~PaceClock() = default;

    // The millisecond tick count, wrapping modulo 2^32.
    virtual uint32_t Ticks() = 0;
    // Handles every pending event, then returns.
    virtual void ProcessMessages() = 0;
    // Blocks until an event arrives or the tick count has advanced by `timeout`, handling
    // what arrived.
    virtual void WaitForEvents(std::chrono::milliseconds timeout) = 0;
    // The pacing wait after a value, the same as WaitForEvents unless a clock knows a cheaper
    // wait that still ends at once for everything the run must answer (torvex-run's: its
    // session signals); the events left waiting are handled by the loop's next turn.
    virtual void Sleep(std::chrono::milliseconds timeout) { WaitForEvents(timeout); }
    // Asked before each wait of the loop: how long from now the values that arrive may be left
    // waiting, to be read together when the wait ends. The window answers the time until its
    // live view's next frame, having first shown what the loop read since the last one; 0 (the
    // default) reads each value as it is due.
    virtual std::chrono::milliseconds GatherFor() { return std::chrono::milliseconds(0); }
};

// GetTickCount, ProcessMessages and WaitForEvents of the platform.
PaceClock& SystemPaceClock();

// The values of one run in a store of their own, so that a run that fails never touches the
// last run with data.
struct ReceivedData {
    std::vector<double> Samples{0.0}; // used from index 1
    int32_t SampleCount = 0;
    RunEnd End = RunEnd::QuietLine;
    int32_t Requested = 0;    // values the command asked for
    int32_t CutLeadByte = -1; // a discarded leading byte that was part of a number, or -1
    // Ticks when the run sent the break command because the reply went on past the values
    // asked for; 0 when it did not.
    uint32_t PastCountSince = 0;
    bool PastCount = false;
};

// The break command: "B" and a carriage return, sent as ordinary text.
inline constexpr const char* kBreakCommand = "B\r";
// How long a command may take to leave for the line before the run reports the line as held.
inline constexpr uint32_t kSendLimitMs = 2000;
// The error of a command that could not leave for the line within kSendLimitMs.
std::string HeldLineText();

// How long the line must stay quiet before a reply counts as ended without its end marker:
// four records of up to 16 bytes at the bit rate (10 bits a byte), the longest pause the
// instrument makes between two records (`pauseMs`), and 200 ms for the latencies of drivers,
// USB adapters and the scheduler.
uint32_t QuietTime(int32_t bitRate, int64_t pauseMs);

// A received field as the value a run stores: the text as a real, divided by 2047 and
// multiplied by 10 unless the conversion code is "0". Raises EConvertError or EOverflow.
double ConvertReading(const std::string& text, const std::string& convCode);

// The received-values pane lists every tenth value, every hundredth when more than 9999 values
// were asked for; a run read back from its journal lists them the same way.
int32_t ListingStep(int32_t requestedPoints);
// The pane's line for value `number`.
std::string ListedValueLine(int32_t number, double value);
// The pane's line for the instrument's answer to the break command.
inline constexpr const char* kListedBreakAnswer = "B\r";

class ReceiveLoops {
public:
    ReceiveLoops(SamplingSettings& settings, MeasurementPort& port, ReceiveObserver& observer,
                 PaceClock& clock = SystemPaceClock());

    // Waits until the tick count is past now + ms, showing `number` and handling events;
    // makes at least one pass, and a single one for a negative pace converted to unsigned.
    // A stop or a break asked for meanwhile ends the wait.
    void Delay(uint32_t ms, int32_t number);

    // The pacing of the values: each value's deadline lies one pace after the previous one's,
    // the first one's one pace after the instrument began (the command in the millisecond
    // mode, the reply's first byte in the microsecond mode), so that neither the tick's
    // granularity nor the processing of the values adds up over a run.
    struct PaceSchedule {
        bool started = false;
        uint32_t due = 0;
    };
    // After value `number`: waits, showing it and handling events, until the tick count
    // reaches the next deadline of `schedule`, or later, to the end of the clock's GatherFor. A
    // loop that is behind its schedule does not wait (it only handles the pending events), so that
    // values already waiting are read at once and a loop held up catches up; behind with nothing
    // waiting (`backlog` false), it has caught up with the instrument and the next deadline lies
    // one pace from now.
    void Pace(PaceSchedule& schedule, uint32_t pace, int32_t number, bool backlog);

    // One complete exchange in the millisecond mode; `correction` is the receive interval
    // correction in milliseconds, read once when the run starts. After opening the port it
    // sends the break command and reads away whatever an earlier reply still sends, up to the
    // answer, so that the run reads only its own reply whatever state the instrument was left
    // in (a killed program included). It ends at the end marker, at the instrument's answer
    // to the break command, when the line stays quiet for QuietTime, when the connection is
    // lost or at a stop request, and tells which. Raises EConvertError for a field that is not
    // a number, EOverflow for a reading too large for a double and an error naming the held
    // line when the command cannot leave within kSendLimitMs. A run that ends by an error, a
    // quiet line or a "B" that no break asked for sends the break command and reads away what
    // still arrives.
    ReceivedData Receive_C(int32_t correction);
    // The same in the microsecond mode.
    ReceivedData Receive_L(int32_t correction);

    // Ends the running loop at its next step, keeping the values received so far; used when
    // the window closes during a run and for a second Ctrl-C. Async-signal-safe.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_; }
    // The operator sent the break command: its answer ends the run as asked.
    void BreakRequested() { breakRequested_ = true; }
    // The values a run received before it ended by an error, taken once.
    ReceivedData TakeKeptOnError() { return std::exchange(keptOnError_, ReceivedData{}); }
    // Told the command line and every value as received; nullptr for none.
    void SetRecorder(RunRecorder* recorder) { recorder_ = recorder; }
    // How the last run ended and what it received so far, also when it raised an error.
    const RunOutcome& LastOutcome() const { return lastOutcome_; }

private:
    struct Preparation {
        uint32_t pace = 0; // 0 for a pace of 0 or less
        int32_t listingStep = 10;
        int32_t requestedPoints = 0;
        uint32_t quiet = 0;      // quiet time of this run's reply
        uint32_t drainQuiet = 0; // quiet time after a break
        uint32_t leadWait = 0;   // microsecond mode: the wait for the reply's first byte
        uint32_t sentAt = 0;     // ticks when the command was sent
    };

    ReceivedData Receive(bool microsecond, int32_t correction);
    // Pace with `backlog` (a callable giving it) asked only when the loop is behind its
    // schedule, so that a loop on time asks the port nothing.
    template <class Backlog>
    void Pace(PaceSchedule& schedule, uint32_t pace, int32_t number, const Backlog& backlog);
    Preparation Prepare(bool microsecond, int32_t correction);
    RunEnd ReadFields(const Preparation& prep, ReceivedData& data);
    RunEnd ReadRecords(const Preparation& prep, ReceivedData& data);
    // Waits, handling events, until bytes wait in the receive queue and gives their count; 0
    // when the line stayed quiet for `quiet` ms, the connection is lost or a stop is
    // requested, with `end` telling which.
    int32_t AwaitInput(uint32_t quiet, RunEnd& end);
    // ReadByte that tells a lost connection (-2) from a failed read (-1).
    int32_t ReadOrLost();
    // Sends the break command and reads away what still arrives, up to its answer (or, with
    // `untilQuiet`, past it), a quiet line or a limit of a few seconds for an instrument that
    // ignores it.
    void BreakAndDrain(uint32_t quiet, bool untilQuiet = false);
    // Waits until the command has left for the line; closes the port and raises the held
    // line's error when it has not within kSendLimitMs.
    void AwaitSent();
    void Store(ReceivedData& data, const std::string& text, int32_t listingStep);
    void ListBreak();
    // After each stored value: once the reply goes on past the values asked for, sends the
    // break command; true when the values still arriving after it must no longer be read
    // (an instrument that ignores the break, a device that streams numbers).
    bool PastTheCount(const Preparation& prep, ReceivedData& data);
    // Reads one leading byte of the reply, which carries no reading, and notes it when it is
    // part of a number. -2 for a lost connection, 'B' for the answer to the operator's break.
    int32_t ReadLeadByte(ReceivedData& data);

    SamplingSettings& settings_;
    MeasurementPort& port_;
    ReceiveObserver& observer_;
    PaceClock& clock_;
    RunRecorder* recorder_ = nullptr;
    std::atomic<bool> stopRequested_{false};
    bool breakRequested_ = false;
    ReceivedData keptOnError_;
    RunOutcome lastOutcome_;
};
