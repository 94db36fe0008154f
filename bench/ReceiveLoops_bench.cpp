// Pacing of the millisecond loop on the real clock and event pump: the share of a core that a
// paced run uses, and how closely each value's wait follows the requested pace.
// Run: build/bench/receive_loops_bench (takes about 30 s).
#include "bench/ClockSeconds.h"
#include "bench/StreamPort.h"
#include "measurement/ReceiveLoops.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

class TimingObserver final : public ReceiveObserver {
public:
    void ShowCount(int32_t) override {}
    void ListLine(const std::string&) override {}
    void ValueStored(int32_t, double) override { stamps.push_back(Clock::now()); }

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> stamps;
};

struct PacedRun {
    std::vector<double> deviationsMs; // |actual - requested| per value after the first
    double cpuShare = 0;
};

PacedRun RunPaced(int values, int paceMs) {
    SamplingSettings settings;
    settings.IntervalText = std::to_string(paceMs);
    StreamPort port(values, [](int) { return std::string("1.5"); });
    TimingObserver observer;
    ReceiveLoops loops(settings, port, observer);

    const double cpuBefore = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallBefore = TimingObserver::Clock::now();
    loops.Receive_C(0);
    const double wall =
        std::chrono::duration<double>(TimingObserver::Clock::now() - wallBefore).count();

    PacedRun run;
    run.cpuShare = (ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore) / wall;
    for (size_t i = 1; i < observer.stamps.size(); ++i) {
        const double actual =
            std::chrono::duration<double, std::milli>(observer.stamps[i] - observer.stamps[i - 1])
                .count();
        run.deviationsMs.push_back(std::abs(actual - paceMs));
    }
    std::sort(run.deviationsMs.begin(), run.deviationsMs.end());
    return run;
}

double Quantile(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[static_cast<size_t>(q * (sorted.size() - 1))];
}

// A 20 s run at 10 ms per value: the target is under 2 % of one core.
void BM_MillisecondRunCpuShare(benchmark::State& state) {
    for (auto _ : state) {
        const PacedRun run = RunPaced(2000, 10);
        state.counters["cpu_share_of_core"] = run.cpuShare;
    }
}
BENCHMARK(BM_MillisecondRunCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 1000 values at 10 ms: the target is a median deviation of at most 1 ms.
void BM_PacingDeviation(benchmark::State& state) {
    for (auto _ : state) {
        const PacedRun run = RunPaced(1001, 10);
        state.counters["median_ms"] = Quantile(run.deviationsMs, 0.5);
        state.counters["p95_ms"] = Quantile(run.deviationsMs, 0.95);
        state.counters["max_ms"] = run.deviationsMs.empty() ? 0.0 : run.deviationsMs.back();
    }
}
BENCHMARK(BM_PacingDeviation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
