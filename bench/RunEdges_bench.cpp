// The edges of a run at the instrument's line speed (9600 bit/s) over a pseudo-terminal:
// what stopping the instrument and reading away an earlier reply adds to the start of a run
// (median of fresh processes, with and without), and the values kept of those sent when the
// line hangs up at varied moments after the last value without waiting for the program.
// Run: build/bench/run_edges_bench (takes about two minutes).
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "measurement/ReceiveLoops.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Quiet final : public ReceiveObserver {
public:
    void ShowCount(int32_t) override {}
    void ListLine(const std::string&) override {}
};

// The moment the command went out, as the run tells its journal.
class CommandTime final : public RunRecorder {
public:
    void RunStarted(const SamplingSettings&, int32_t) override {}
    void CommandSent(const std::string&) override { sent = Clock::now(); }
    void ValueReceived(const std::string&, const std::string&) override {}
    void RunEnded(RunEnd, int32_t, const std::string&, const std::string&,
                  const std::string&) override {}
    Clock::time_point sent{};
};

// The run's port without the break before the command: the start as it was before.
class NoCleanStart final : public MeasurementPort {
public:
    explicit NoCleanStart(MeasurementPort& port) : port_(port) {}
    void Close() override { port_.Close(); }
    void Open() override {
        port_.Open();
        commanded_ = false;
    }
    bool SendString(const std::string& text) override {
        if (text == kBreakCommand && !commanded_)
            return false;
        commanded_ = commanded_ || text.starts_with("@");
        return port_.SendString(text);
    }
    int32_t OutQueCount() override { return port_.OutQueCount(); }
    int32_t InQueCount() override { return port_.InQueCount(); }
    int32_t ReadByte() override { return port_.ReadByte(); }
    int32_t BitRate() const override { return port_.BitRate(); }
    bool ConnectionLost() override { return port_.ConnectionLost(); }
    void CancelRead() override { port_.CancelRead(); }

private:
    MeasurementPort& port_;
    bool commanded_ = false;
};

struct Setup {
    SimulatedInstrument instrument;
    TCommX comm;
    CommXPort port{comm};
    SamplingSettings settings;
    Quiet observer;

    explicit Setup(InstrumentOptions options) : instrument(std::move(options)) {
        instrument.Start();
        setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);
        ConfigureInstrumentLine(comm);
        comm.SetPortNo(1);
        settings.IntervalText = "10"; // 10 ms a value
        settings.CountText = "10";
    }
};

// One run in this process: milliseconds from the start of the run to its command on the line.
double OneStart(bool clean) {
    InstrumentOptions options;
    options.lineRate = 9600;
    Setup s(options);
    NoCleanStart bare(s.port);
    MeasurementPort& port = clean ? static_cast<MeasurementPort&>(s.port) : bare;
    ReceiveLoops loops(s.settings, port, s.observer);
    CommandTime recorder;
    loops.SetRecorder(&recorder);
    const Clock::time_point start = Clock::now();
    loops.Receive_C(0);
    return std::chrono::duration<double, std::milli>(recorder.sent - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void StartCost(const char* self) {
    constexpr int kRuns = 7;
    std::vector<double> with, without;
    for (int i = 0; i < kRuns; ++i) {
        for (bool clean : {true, false}) {
            const std::string command = std::string(self) + (clean ? " --start" : " --bare");
            FILE* child = popen(command.c_str(), "r");
            double ms = 0;
            if (child == nullptr || std::fscanf(child, "%lf", &ms) != 1)
                std::printf("a fresh run failed\n");
            if (child != nullptr)
                pclose(child);
            (clean ? with : without).push_back(ms);
        }
    }
    const double a = Median(with), b = Median(without);
    std::printf("start of a run to its command, median of %d fresh processes:\n", kRuns);
    std::printf("  with the clean start    %7.1f ms\n  without                 %7.1f ms\n", a, b);
    std::printf("  added                   %7.1f ms (ratio %.2f)\n", a - b, a / b);
}

// Values sent and kept when the line hangs up `delayMs` after the last of `values` values.
void HangUps() {
    std::printf("hang-up after the last value, reader slowed by a correction of 25 ms:\n");
    std::printf("  %-6s %-8s %-5s %s\n", "values", "delay", "mode", "kept/sent of 3 runs");
    for (int values : {5, 29}) {
        for (int delayMs : {0, 1, 2, 5, 10, 50}) {
            for (bool microsecond : {false, true}) {
                std::string line;
                for (int i = 0; i < 3; ++i) {
                    InstrumentOptions options;
                    options.lineRate = 9600;
                    options.hangUpAfter = values;
                    options.hangUpDelayMs = delayMs;
                    Setup s(options);
                    s.settings.CountText = "100";
                    if (microsecond) {
                        s.settings.ModeLetter = "L";
                        s.settings.IntervalUnit = 100;
                        s.settings.TimeScale = 1000.0;
                        s.settings.IntervalText = "500";
                    }
                    ReceiveLoops loops(s.settings, s.port, s.observer);
                    const ReceivedData data =
                        microsecond ? loops.Receive_L(25) : loops.Receive_C(25);
                    line += " " + std::to_string(data.SampleCount) + "/" +
                            std::to_string(s.instrument.SentValues().size());
                }
                std::printf("  %-6d %-5d ms %-5s%s\n", values, delayMs, microsecond ? "us" : "ms",
                            line.c_str());
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--start") == 0 || std::strcmp(argv[1], "--bare") == 0)) {
        std::printf("%.3f\n", OneStart(std::strcmp(argv[1], "--start") == 0));
        return 0;
    }
    StartCost(argv[0]);
    HangUps();
    return 0;
}
