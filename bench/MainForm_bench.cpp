// How long the window's event loop can go without a turn: during a run of 300 values paced at
// 10 ms against the simulated instrument, and during the save of 99,990 rows. A zero-interval
// timer fires on every turn; the longest gap between two firings is what the operator would
// feel as a frozen window. Reported against a 60 Hz frame (16.7 ms). The time from the start
// click to the first turn is reported apart: it is the port's opening, whose fixed pause the
// serial component takes on the main thread.
#include "app/MainForm.h"
#include "app/PlotWindow.h"
#include "bench/ClockSeconds.h"
#include "instrument/SimulatedInstrument.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Guard.h"
#include "platform/widgets/SpinEdit.h"

#include <QAction>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;

TApplication& App() {
    static int argc = 1;
    static char name[] = "mainform_bench";
    static char* argv[] = {name, nullptr};
    static auto* app = new TApplication(argc, argv);
    return *app;
}

// Answers every question Yes and the save dialog with one fixed name.
class BenchDialogs final : public OperatorDialogs {
public:
    explicit BenchDialogs(std::string name) : name_(std::move(name)) {}
    DialogResult Ask(const std::string&, const std::string&, DialogButtons) override {
        return DialogResult::Yes;
    }
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string& message) override { errors.push_back(message); }
    bool ExecuteSaveDialog(std::string& fileName) override {
        fileName = name_;
        return true;
    }
    std::vector<std::string> errors;

private:
    std::string name_;
};

// Records the gaps between the turns of the event loop while it is armed.
class TurnProbe {
public:
    TurnProbe() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (turns_ == 0)
                first_ = now - armed_;
            else
                longest_ = std::max(longest_, now - last_);
            last_ = now;
            ++turns_;
        });
    }
    void Arm() {
        longest_ = {};
        first_ = {};
        turns_ = 0;
        armed_ = last_ = Clock::now();
        timer_.start();
    }
    // Counts the time from the last turn to the end of the work as a gap too.
    void Disarm() {
        longest_ = std::max(longest_, Clock::now() - last_);
        timer_.stop();
    }
    // The longest gap between two turns, and from the end of the last turn to the disarming.
    double LongestMs() const { return Ms(longest_); }
    // From arming to the first turn.
    double FirstTurnMs() const { return Ms(first_); }
    int64_t Turns() const { return turns_; }

private:
    static double Ms(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    QTimer timer_;
    Clock::time_point armed_;
    Clock::time_point last_;
    Clock::duration first_{};
    Clock::duration longest_{};
    int64_t turns_ = 0;
};

void BM_LongestGapDuringRunAndSave(benchmark::State& state) {
    App();
    const std::string folder = std::filesystem::temp_directory_path() / "torvex-bench-XXXXXX";
    std::string pattern = folder;
    const std::string dir = mkdtemp(pattern.data());
    BenchDialogs dialogs(dir + "/run.csv");
    const ScopedGuardDialogs errorBoxes(dialogs);

    SimulatedInstrument instrument;
    instrument.Start();
    setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);

    TForm1 form(dialogs);
    form.show();
    form.SpinEdit2->SetValue(1);  // 10 ms, the instrument's pace too
    form.SpinEdit1->SetValue(30); // 300 values
    TurnProbe probe;
    double runGap = 0, runFirst = 0, saveGap = 0, saveFirst = 0, runSeconds = 0, saveSeconds = 0;
    int64_t runTurns = 0, saveTurns = 0, runValues = 0;
    constexpr int32_t kSaveRows = 99990;

    for (auto _ : state) {
        form.Run.DataSaved = true;
        probe.Arm();
        Clock::time_point start = Clock::now();
        form.Button1->click();
        runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        probe.Disarm();
        runGap = probe.LongestMs();
        runFirst = probe.FirstTurnMs();
        runTurns = probe.Turns();
        runValues = form.Run.SampleCount;

        // The longest run there can be, as if it had just ended.
        form.Run.Samples.assign(kSaveRows + 1, 0.0);
        for (int32_t i = 1; i <= kSaveRows; ++i)
            form.Run.Samples[i] = 1000.0 + 0.001 * i;
        form.Run.SampleCount = kSaveRows;
        form.Run.DataSaved = false;

        probe.Arm();
        start = Clock::now();
        form.Save1->trigger();
        saveSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        probe.Disarm();
        saveGap = probe.LongestMs();
        saveFirst = probe.FirstTurnMs();
        saveTurns = probe.Turns();
        state.SetIterationTime(runSeconds + saveSeconds);
    }
    if (!dialogs.errors.empty())
        state.SkipWithError(dialogs.errors.front().c_str());
    state.counters["run_values"] = static_cast<double>(runValues);
    state.counters["run_s"] = runSeconds;
    state.counters["run_open_ms"] = runFirst;
    state.counters["run_turns"] = static_cast<double>(runTurns);
    state.counters["run_gap_ms"] = runGap;
    state.counters["run_gap_per_frame"] = runGap / kFrameMs;
    state.counters["save_rows"] = form.Run.SampleCount;
    state.counters["save_s"] = saveSeconds;
    state.counters["save_first_turn_ms"] = saveFirst;
    state.counters["save_turns"] = static_cast<double>(saveTurns);
    state.counters["save_gap_ms"] = saveGap;
    state.counters["save_gap_per_frame"] = saveGap / kFrameMs;

    form.Run.DataSaved = true;
    form.close();
    instrument.Stop();
    unsetenv("TORVEX_COM1");
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_LongestGapDuringRunAndSave)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What the graph costs the receive loop: the main thread's CPU time for the same run with the
// graph window shown and with it closed, runs alternating so that drift hits both alike. The
// run takes its values 10 ms apart as the instrument sends them. `flatOut` reads them as fast
// as they arrive (correction -99) at 9600 bit/s.
void GraphCostOfRun(benchmark::State& state, bool flatOut) {
    App();
    BenchDialogs dialogs("unused.csv");
    const ScopedGuardDialogs errorBoxes(dialogs);
    InstrumentOptions options;
    options.fast = flatOut;
    options.lineRate = flatOut ? 9600 : 0; // the instrument's own line speed
    SimulatedInstrument instrument(options);
    instrument.Start();
    setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);

    TForm1 form(dialogs);
    form.show();
    form.SpinEdit2->SetValue(1);                  // 10 ms
    form.SpinEdit1->SetValue(flatOut ? 100 : 30); // 1,000 or 300 values
    form.SpinEdit3->SetValue(flatOut ? -99 : 0);
    std::vector<double> shownCpu, closedCpu, shownWall, closedWall;
    int32_t values = 0;
    for (auto _ : state) {
        double total = 0;
        for (const bool shown : {false, true, true, false}) {
            if (shown)
                form.Graph1->trigger();
            else
                form.PlotWindow1->close();
            QCoreApplication::processEvents();
            form.Run.DataSaved = true;
            const Clock::time_point start = Clock::now();
            // The main thread's CPU time: the receive loop and the graph's drawing run there.
            const double cpuStart = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
            form.Button1->click();
            // The last redraw asked for during the run belongs to it.
            QCoreApplication::processEvents();
            const double cpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            (shown ? shownCpu : closedCpu).push_back(cpu);
            (shown ? shownWall : closedWall).push_back(wall);
            values = form.Run.SampleCount;
            total += wall;
        }
        state.SetIterationTime(total);
    }
    if (!dialogs.errors.empty())
        state.SkipWithError(dialogs.errors.front().c_str());
    const double shown = Median(shownCpu), closed = Median(closedCpu);
    const double wall = Median(closedWall);
    state.counters["run_values"] = values;
    state.counters["run_s"] = wall;
    state.counters["cpu_closed_s"] = closed;
    state.counters["cpu_shown_s"] = shown;
    // The extra CPU of a shown graph, against the run's CPU with it closed and against its length.
    state.counters["extra_cpu_pct_of_run_cpu"] = 100.0 * (shown - closed) / closed;
    state.counters["extra_cpu_pct_of_one_core"] = 100.0 * (shown - closed) / wall;
    state.counters["wall_shown_per_closed"] = Median(shownWall) / wall;

    form.close();
    instrument.Stop();
    unsetenv("TORVEX_COM1");
}

void BM_GraphCostOfPacedRun(benchmark::State& state) {
    GraphCostOfRun(state, false);
}
BENCHMARK(BM_GraphCostOfPacedRun)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
