// The journal's cost to a run: CPU per value (the writer thread included) of an unpaced run
// with the journal on against off, and the longest gap between two event-loop turns of a paced
// run on the real clock with it on against off. Run: build/bench/journal_bench.
#include "bench/StreamPort.h"
#include "measurement/MeasurementRun.h"
#include "measurement/RunJournal.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// Waits take no time: only the work per value is left.
class NoWaitClock final : public PaceClock {
public:
    uint32_t Ticks() override { return ticks; }
    void ProcessMessages() override {}
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        ticks += static_cast<uint32_t>(timeout.count());
    }
    uint32_t ticks = 0;
};

// The real clock and pump, noting the longest time spent outside them: the time in which the
// event loop could not have answered.
class GapClock final : public PaceClock {
public:
    uint32_t Ticks() override { return SystemPaceClock().Ticks(); }
    void ProcessMessages() override {
        Enter();
        SystemPaceClock().ProcessMessages();
        last_ = std::chrono::steady_clock::now();
    }
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        Enter();
        SystemPaceClock().WaitForEvents(timeout);
        last_ = std::chrono::steady_clock::now();
    }
    double longestMs = 0;
    bool armed = false; // from the first value on

private:
    void Enter() {
        const auto now = std::chrono::steady_clock::now();
        if (armed && last_ != std::chrono::steady_clock::time_point{})
            longestMs =
                std::max(longestMs, std::chrono::duration<double, std::milli>(now - last_).count());
    }
    std::chrono::steady_clock::time_point last_{};
};

class SilentView final : public RunView, public OperatorDialogs {
public:
    void ShowCount(int32_t) override {}
    void ValueStored(int32_t, double) override {
        if (gapClock != nullptr)
            gapClock->armed = true;
    }
    void ListLine(const std::string&) override {}
    void SetStartCaption(const std::string&) override {}
    void ClearResults() override {}
    void ShowStatistics(const std::string&, const std::string&) override {}
    void EnableSave() override {}
    int32_t Correction() override { return correction; }
    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::No;
    }
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string&) override {}
    bool ExecuteSaveDialog(std::string&) override { return false; }
    int32_t correction = 0;
    GapClock* gapClock = nullptr;
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    double cpu = 0;
    double gapMs = 0;
};

// One run of `values` values: its CPU seconds and, paced, the longest gap in ms.
Figures Run(int values, bool journal, bool paced, const std::string& folder) {
    SamplingSettings settings;
    settings.CountText = std::to_string(values);
    RunState state;
    StreamPort port(values, [](int i) { return std::to_string(1000 + i % 1000) + ".25"; });
    SilentView view;
    NoWaitClock fast;
    GapClock real;
    PaceClock& clock = paced ? static_cast<PaceClock&>(real) : fast;
    if (paced) {
        settings.IntervalText = "10";
        view.correction = -8; // 2 ms a value
        view.gapClock = &real;
    }
    MeasurementRun run(
        settings, state, port, view, view, [] { return true; }, clock);
    JournalSession session(journal ? folder : "");
    run.SetRecorder(&session);
    const double before = CpuSeconds();
    run.Button1Click();
    session.Closed();
    const double cpu = CpuSeconds() - before;
    if (state.SampleCount != values)
        std::fprintf(stderr, "run got %d of %d values\n", state.SampleCount, values);
    return {cpu, real.longestMs};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder =
        (std::filesystem::temp_directory_path() / "torvex-journal-bench").string();
    std::filesystem::remove_all(folder);
    constexpr int kValues = 200000;
    double off = 1e9;
    double on = 1e9;
    // Alternated and the best of five kept, so that a busy machine hurts both alike.
    for (int round = 0; round < 5; ++round) {
        off = std::min(off, Run(kValues, false, false, folder).cpu);
        on = std::min(on, Run(kValues, true, false, folder).cpu);
    }
    std::printf("CPU per value, unpaced run of %d values: off %.3f us, on %.3f us (+%.3f us)\n",
                kValues, off / kValues * 1e6, on / kValues * 1e6, (on - off) / kValues * 1e6);
    constexpr int kPaced = 3000;
    Figures pacedOff{1e9, 0};
    Figures pacedOn{1e9, 0};
    for (int round = 0; round < 3; ++round) {
        const Figures a = Run(kPaced, false, true, folder);
        const Figures b = Run(kPaced, true, true, folder);
        pacedOff = {std::min(pacedOff.cpu, a.cpu), std::max(pacedOff.gapMs, a.gapMs)};
        pacedOn = {std::min(pacedOn.cpu, b.cpu), std::max(pacedOn.gapMs, b.gapMs)};
    }
    std::printf("Paced run of %d values at 2 ms: CPU per value off %.2f us, on %.2f us "
                "(%+.1f%%); longest event-loop gap off %.2f ms, on %.2f ms\n",
                kPaced, pacedOff.cpu / kPaced * 1e6, pacedOn.cpu / kPaced * 1e6,
                (pacedOn.cpu / pacedOff.cpu - 1) * 100, pacedOff.gapMs, pacedOn.gapMs);
    std::filesystem::remove_all(folder);
    return 0;
}
