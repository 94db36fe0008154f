// The pacing of a live run against the simulated instrument at its own line speed (9600 bit/s,
// 10 ms a value): how far behind the instrument's own end the run ends, as a share of the
// instrument's reply, how far behind it each value is read, and how long after a 5 s stall of
// the program the run has read away what piled up meanwhile; each also with the reading a frame
// at a time of the window (its clock gathers what arrives for 100 ms, as the live view's updates).
// Run: build/bench/pacing_bench (takes about a minute).
#include "app/FramedPaceClock.h"
#include "app/LiveUpdates.h"
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "measurement/ReceiveLoops.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Notes when each value is stored and how many bytes the instrument had put on the line by
// then; stalls the program (the main thread, events included) once, at value `stallAt`.
class Observer final : public ReceiveObserver {
public:
    explicit Observer(const SimulatedInstrument& instrument) : instrument_(instrument) {}
    void ShowCount(int32_t) override {}
    void ListLine(const std::string&) override {}
    void ValueStored(int32_t number, double) override {
        const Clock::time_point now = Clock::now();
        if (number == 1)
            first = now;
        stored.push_back({now, instrument_.BytesWritten()});
        if (number == stallAt) {
            std::this_thread::sleep_for(stall);
            stallEnded = Clock::now();
        }
    }

    struct Stored {
        Clock::time_point at;
        uint64_t written; // bytes on the line when the value was stored
    };
    int32_t stallAt = 0;
    std::chrono::milliseconds stall{0};
    Clock::time_point first{}, stallEnded{};
    std::vector<Stored> stored;

private:
    const SimulatedInstrument& instrument_;
};

// The window's clock, with frames of the live view's gap.
std::chrono::milliseconds UntilNextFrame() {
    static Clock::time_point next{};
    const Clock::time_point now = Clock::now();
    if (now >= next)
        next = now + LiveUpdates::MinGap;
    return std::chrono::ceil<std::chrono::milliseconds>(next - now);
}

void RunAgainstTheInstrument(benchmark::State& state, int32_t stallAt, bool frames) {
    for (auto _ : state) {
        InstrumentOptions options;
        options.lineRate = 9600;
        SimulatedInstrument instrument(options);
        instrument.Start();
        setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);
        TCommX comm;
        ConfigureInstrumentLine(comm);
        CommXPort port(comm);
        SamplingSettings settings;
        settings.IntervalText = "10"; // 10 ms a value
        settings.CountText = "2000";
        Observer observer(instrument);
        observer.stallAt = stallAt;
        observer.stall = std::chrono::seconds(5);
        FramedPaceClock framesClock(UntilNextFrame);
        ReceiveLoops loops(settings, port, observer,
                           frames ? static_cast<PaceClock&>(framesClock) : SystemPaceClock());

        const ReceivedData data = loops.Receive_C(0);
        const Clock::time_point end = Clock::now();
        const InstrumentRecord record = instrument.Record();
        comm.Close();
        instrument.Stop();

        // The instrument's reply runs from the loop's first value to its own "FIN".
        const double reply = Seconds(record.endedAt - observer.first);
        state.counters["values"] = data.SampleCount;
        state.counters["instrument_reply_s"] = reply;
        state.counters["end_after_instrument_s"] = Seconds(end - record.endedAt);
        state.counters["end_after_instrument_ratio"] = Seconds(end - record.endedAt) / reply;
        // How many values the run was behind the instrument as each value was stored: the
        // bytes on the line past the end of that value, in values of the reply's mean length.
        const double valueBytes = static_cast<double>(record.sentBytes.size()) /
                                  static_cast<double>(record.sentTexts.size() + 1);
        std::vector<double> behind;
        uint64_t end_of_value = record.bytesWritten - record.sentBytes.size() + 1; // the lead
        for (size_t k = 0; k < observer.stored.size() && k < record.sentTexts.size(); ++k) {
            end_of_value += record.sentTexts[k].size() + 1;
            behind.push_back((static_cast<double>(observer.stored[k].written) -
                              static_cast<double>(end_of_value)) /
                             valueBytes);
        }
        // From the first value read at most one value behind on (the run begins behind, after
        // its first wait), up to the stall.
        const size_t stalled = stallAt > 0 ? static_cast<size_t>(stallAt) : behind.size();
        size_t caught = 0;
        while (caught < behind.size() && behind[caught] > 1.0)
            ++caught;
        double most = 0;
        for (size_t k = caught; k < std::min(stalled, behind.size()); ++k)
            most = std::max(most, behind[k]);
        state.counters["behind_most_values"] = most;
        if (stallAt > 0) {
            double most = 0;
            double caughtUp = -1; // never
            for (size_t k = static_cast<size_t>(stallAt); k < behind.size(); ++k) {
                most = std::max(most, behind[k]);
                if (caughtUp < 0 && behind[k] <= 1.0)
                    caughtUp = Seconds(observer.stored[k].at - observer.stallEnded);
            }
            state.counters["behind_after_stall_values"] = most;
            state.counters["caught_up_after_stall_s"] = caughtUp;
        }
    }
}

// Argument 1: read a frame at a time, as the window.
void BM_PaceOf2000Values(benchmark::State& state) {
    RunAgainstTheInstrument(state, 0, state.range(0) != 0);
}
BENCHMARK(BM_PaceOf2000Values)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The stall at value 300; the reply goes on for another 17 s after it.
void BM_CatchUpAfterAStall(benchmark::State& state) {
    RunAgainstTheInstrument(state, 300, state.range(0) != 0);
}
BENCHMARK(BM_CatchUpAfterAStall)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
