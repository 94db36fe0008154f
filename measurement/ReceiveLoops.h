// The exchange with the instrument during one run: reopen the port, send the command line,
// read the reply byte by byte and turn every delimited number into a sample.
#pragma once

#include "measurement/MeasurementPort.h"
#include "measurement/SamplingSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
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
};

// GetTickCount, ProcessMessages and WaitForEvents of the platform.
PaceClock& SystemPaceClock();

// The values of one run in a store of their own, so that a run that fails never touches the
// last run with data.
struct ReceivedData {
    std::vector<double> Samples{0.0}; // used from index 1
    int32_t SampleCount = 0;
};

class ReceiveLoops {
public:
    ReceiveLoops(SamplingSettings& settings, MeasurementPort& port, ReceiveObserver& observer,
                 PaceClock& clock = SystemPaceClock());

    // Waits until the tick count is past now + ms, showing `number` and handling events;
    // makes at least one pass, and a single one for a negative pace converted to unsigned.
    void Delay(uint32_t ms, int32_t number);

    // One complete exchange in the millisecond mode; `correction` is the receive interval
    // correction in milliseconds, read once when the run starts. Raises EConvertError for a
    // field that is not a number and EOverflow for a reading too large for a double.
    ReceivedData Receive_C(int32_t correction);
    // The same in the microsecond mode.
    ReceivedData Receive_L(int32_t correction);

    // Ends the running loop at its next step as if the break had been acknowledged, keeping
    // the values received so far; used when the window closes during a run. Async-signal-safe.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_; }

private:
    struct Preparation {
        uint32_t pace = 0;
        int32_t listingStep = 10;
        int32_t requestedPoints = 0;
    };

    Preparation Prepare(bool microsecond, int32_t correction);
    void Store(ReceivedData& data, const std::string& text, int32_t listingStep);
    void ListBreak();

    SamplingSettings& settings_;
    MeasurementPort& port_;
    ReceiveObserver& observer_;
    PaceClock& clock_;
    std::atomic<bool> stopRequested_{false};
};
