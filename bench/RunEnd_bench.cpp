// Runs at the instrument's own line speed (9600 bit/s) over a pseudo-terminal: the values stored
// of those sent across the correction range in both modes, and how long after the last byte of a
// reply without "FIN" the run ends (the quiet time, then the break and its answer).
// Run: build/bench/run_end_bench (takes about three minutes).
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "measurement/ReceiveLoops.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class LastValueTime final : public ReceiveObserver {
public:
    void ShowCount(int32_t) override {}
    void ListLine(const std::string&) override {}
    // The separator that ends a value is the last byte read before it is stored.
    void ValueStored(int32_t, double) override { last = Clock::now(); }
    Clock::time_point last{};
};

struct LineRun {
    ReceivedData data;
    size_t sent = 0;
    double endAfterLastByteMs = 0;
};

LineRun RunAtLineRate(bool microsecond, int32_t correction, int values,
                      std::optional<int> stopAfter) {
    InstrumentOptions options;
    options.lineRate = 9600;
    options.stopAfter = stopAfter;
    SimulatedInstrument instrument(options);
    instrument.Start();
    setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);
    TCommX comm;
    ConfigureInstrumentLine(comm);
    CommXPort port(comm);
    SamplingSettings settings;
    settings.ModeLetter = microsecond ? "L" : "C";
    settings.IntervalUnit = microsecond ? 100 : 10;
    settings.TimeScale = microsecond ? 1000.0 : 1.0;
    settings.IntervalText = microsecond ? "500" : "10"; // 500 µs or 10 ms a value
    settings.CountText = std::to_string(values);
    LastValueTime observer;
    ReceiveLoops loops(settings, port, observer);

    LineRun run;
    run.data = microsecond ? loops.Receive_L(correction) : loops.Receive_C(correction);
    run.endAfterLastByteMs =
        std::chrono::duration<double, std::milli>(Clock::now() - observer.last).count();
    run.sent = instrument.SentValues().size();
    comm.Close();
    instrument.Stop();
    return run;
}

// Arguments: the mode (0 ms, 1 µs) and the correction. Before the quiet rule the loop ended at
// the first empty poll: about a fifth of the values in the microsecond mode at correction 0.
void BM_StoredOfSentAt9600(benchmark::State& state) {
    for (auto _ : state) {
        const LineRun run = RunAtLineRate(state.range(0) == 1, static_cast<int32_t>(state.range(1)),
                                          300, std::nullopt);
        state.counters["sent"] = static_cast<double>(run.sent);
        state.counters["stored"] = run.data.SampleCount;
        state.counters["stored_of_sent"] =
            run.sent == 0 ? 0.0 : run.data.SampleCount / static_cast<double>(run.sent);
        state.counters["ended_at_fin"] = run.data.End == RunEnd::EndMarker;
    }
}
BENCHMARK(BM_StoredOfSentAt9600)
    ->ArgsProduct({{0, 1}, {-99, -6, 0, 3, 99}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A reply of 100 values that stops without "FIN": the time from its last byte to the end of the
// run, against the quiet time the run waits for.
void BM_EndAfterAReplyWithoutFin(benchmark::State& state) {
    const bool microsecond = state.range(0) == 1;
    for (auto _ : state) {
        const LineRun run = RunAtLineRate(microsecond, 0, 300, 100);
        state.counters["stored"] = run.data.SampleCount;
        state.counters["end_after_last_byte_ms"] = run.endAfterLastByteMs;
        state.counters["quiet_time_ms"] = QuietTime(9600, microsecond ? 6 : 10);
        state.counters["ended_quiet"] = run.data.End == RunEnd::QuietLine;
    }
}
BENCHMARK(BM_EndAfterAReplyWithoutFin)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
