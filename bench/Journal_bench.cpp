// The journal's cost to a run, with it on against off in one process: CPU per value (the
// writer thread included) of an unpaced run and of a run paced at 2 ms a value on the real
// clock, and the longest gap between two event-loop turns of the paced run. The kinds of run
// alternate round by round, so that a busy machine hurts both alike, and the medians of the
// rounds are reported. Run: build/bench/journal_bench; `journal_bench on` or `off` makes only
// paced runs of one kind, for a whole-process check with perf stat or /usr/bin/time.
#include "bench/ClockSeconds.h"
#include "bench/StreamPort.h"
#include "measurement/MeasurementRun.h"
#include "measurement/RunJournal.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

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

struct Figures {
    double cpu = 0;     // the whole process, the writer thread included (after it ended)
    double mainCpu = 0; // the thread that runs the measurement
    double gapMs = 0;
    double wall = 0;
};

// One run of `values` values.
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
    Figures figures;
    {
        JournalSession session(journal ? folder : "");
        run.SetRecorder(&session);
        const double start = ClockSeconds(CLOCK_MONOTONIC);
        const double before = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double mainBefore = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
        // The end of the run ends the writer thread, whose CPU then counts in the process's.
        run.Button1Click();
        figures.mainCpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
        figures.cpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
        figures.wall = ClockSeconds(CLOCK_MONOTONIC) - start;
    }
    figures.gapMs = real.longestMs;
    if (state.SampleCount != values)
        std::fprintf(stderr, "run got %d of %d values\n", state.SampleCount, values);
    std::filesystem::remove_all(folder);
    return figures;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The figures of the runs of one kind, round by round.
struct Series {
    std::vector<double> cpu, mainCpu, gapMs, wall;
    void Add(const Figures& f) {
        wall.push_back(f.wall);
        cpu.push_back(f.cpu);
        mainCpu.push_back(f.mainCpu);
        gapMs.push_back(f.gapMs);
    }
};

// The median of the round-by-round ratios on/off.
double MedianRatio(const std::vector<double>& on, const std::vector<double>& off) {
    std::vector<double> ratios;
    for (size_t i = 0; i < on.size(); ++i)
        ratios.push_back(off[i] > 0 ? on[i] / off[i] : 0);
    return Median(ratios);
}

double MedianDifference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> differences;
    for (size_t i = 0; i < a.size(); ++i)
        differences.push_back(a[i] - b[i]);
    return Median(differences);
}

void Report(const char* what, int values, const Series& off, const Series& on) {
    const double us = 1e6 / values;
    std::printf(
        "%s, %d values, %.2f ms a value: CPU per value off %.3f us, on %.3f us; on/off "
        "%.3f (%+.1f%%); of it in threads other than the run's: off %.3f us, on %.3f "
        "us\n",
        what, values, Median(off.wall) * 1e3 / values, Median(off.cpu) * us, Median(on.cpu) * us,
        MedianRatio(on.cpu, off.cpu), (MedianRatio(on.cpu, off.cpu) - 1) * 100,
        MedianDifference(off.cpu, off.mainCpu) * us, MedianDifference(on.cpu, on.mainCpu) * us);
    std::printf("  round by round, off/on us:");
    for (size_t i = 0; i < off.cpu.size(); ++i)
        std::printf(" %.3f/%.3f", off.cpu[i] * us, on.cpu[i] * us);
    std::printf("\n");
}

constexpr int kRounds = 7;
constexpr int kUnpaced = 200000;
constexpr int kPaced = 1500;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder =
        (std::filesystem::temp_directory_path() / "torvex-journal-bench").string();
    std::filesystem::remove_all(folder);
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "on" || only == "off") {
        Series series;
        for (int round = 0; round < kRounds; ++round)
            series.Add(Run(kPaced, only == "on", true, folder));
        std::printf("%d paced runs of %d values, journal %s, %.2f ms a value: CPU per value "
                    "%.3f us (median), %.3f us (mean)\n",
                    kRounds, kPaced, only.c_str(), Median(series.wall) * 1e3 / kPaced,
                    Median(series.cpu) / kPaced * 1e6,
                    std::accumulate(series.cpu.begin(), series.cpu.end(), 0.0) / kRounds / kPaced *
                        1e6);
        return 0;
    }
    const std::string loadBefore = LoadAverage();
    Series unpacedOff, unpacedOn, pacedOff, pacedOn;
    for (int round = 0; round < kRounds; ++round) {
        // Which of the two goes first alternates too.
        for (const bool journal : {round % 2 == 1, round % 2 == 0}) {
            (journal ? unpacedOn : unpacedOff).Add(Run(kUnpaced, journal, false, folder));
            (journal ? pacedOn : pacedOff).Add(Run(kPaced, journal, true, folder));
        }
    }
    std::printf("Journal on against off, %d rounds alternated, medians (load average %s before, "
                "%s after)\n",
                kRounds, loadBefore.c_str(), LoadAverage().c_str());
    Report("Unpaced run", kUnpaced, unpacedOff, unpacedOn);
    Report("Paced run (2 ms asked)", kPaced, pacedOff, pacedOn);
    // The journal's own work, free of the noise of the paced run's wake-ups: its writer
    // thread's CPU in the paced run, and its appends on the run's thread as the unpaced run
    // (no wake-ups at all) measures them.
    const double writer = MedianDifference(pacedOn.cpu, pacedOn.mainCpu) / kPaced * 1e6;
    const double appends = MedianDifference(unpacedOn.mainCpu, unpacedOff.mainCpu) / kUnpaced * 1e6;
    std::printf("The journal's own work per paced value: writer thread %.3f us + appends %.3f us "
                "= %.3f us, %.1f%% of the median paced value off\n",
                writer, appends, writer + appends,
                (writer + appends) / (Median(pacedOff.cpu) / kPaced * 1e6) * 100);
    std::printf("Longest event-loop gap of the paced run: off %.3f ms, on %.3f ms; on/off %.3f "
                "(worst round off %.3f ms, on %.3f ms)\n",
                Median(pacedOff.gapMs), Median(pacedOn.gapMs),
                MedianRatio(pacedOn.gapMs, pacedOff.gapMs),
                *std::max_element(pacedOff.gapMs.begin(), pacedOff.gapMs.end()),
                *std::max_element(pacedOn.gapMs.begin(), pacedOn.gapMs.end()));
    return 0;
}
