// Runs over a pseudo-terminal against the simulated instrument: how fast the millisecond loop
// takes a 99,990-value reply at a pace of at most 0 compared with the terminal's raw byte rate,
// and the peak memory of torvex-run over such a run.
// Run: build/bench/run_over_pty_bench (takes about a minute).
#include "comm/CommX.h"
#include "instrument/SimulatedInstrument.h"
#include "measurement/CommXPort.h"
#include "measurement/InstrumentLine.h"
#include "measurement/ReceiveLoops.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

InstrumentOptions FastInstrument() {
    InstrumentOptions options;
    options.fast = true; // the reply goes out as fast as the terminal takes it
    return options;
}

class Silent final : public ReceiveObserver {
public:
    void ShowCount(int32_t) override {}
    void ListLine(const std::string&) override {}
};

// The same reply read in large blocks straight from the terminal: the ceiling for any reader.
double RawBytesPerSecond() {
    SimulatedInstrument instrument(FastInstrument());
    instrument.Start();
    const int fd = open(instrument.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    const std::string command = "@C,1,,,,1,9999,\r";
    const auto start = Clock::now();
    [[maybe_unused]] const auto sent = write(fd, command.data(), command.size());
    std::string tail;
    uint64_t bytes = 0;
    char buffer[65536];
    while (tail.find("FIN") == std::string::npos) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes += static_cast<uint64_t>(got);
        tail = tail.substr(tail.size() > 8 ? tail.size() - 8 : 0) + std::string(buffer, got);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    instrument.Stop();
    return static_cast<double>(bytes) / seconds;
}

void BM_FloodOverPty(benchmark::State& state) {
    for (auto _ : state) {
        SimulatedInstrument instrument(FastInstrument());
        instrument.Start();
        setenv("TORVEX_COM1", instrument.SlavePath().c_str(), 1);
        TCommX comm;
        ConfigureInstrumentLine(comm);
        CommXPort port(comm);
        SamplingSettings settings;
        settings.IntervalText = "10";
        settings.CountText = "99990";
        Silent observer;
        ReceiveLoops loops(settings, port, observer);

        const auto start = Clock::now();
        // Pace 10 ms + correction: 0 waits for the next tick, below 0 makes a single pass.
        const ReceivedData data = loops.Receive_C(static_cast<int32_t>(state.range(0)));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double bytes = static_cast<double>(instrument.BytesWritten());
        const InstrumentRecord record = instrument.Record();
        state.counters["xoffs"] = record.xoffs;
        state.counters["sent_values"] = static_cast<double>(record.sentValues.size());
        comm.Close();
        instrument.Stop();

        const double raw = RawBytesPerSecond();
        state.counters["values"] = data.SampleCount;
        state.counters["values_per_s"] = data.SampleCount / seconds;
        state.counters["loop_bytes_per_s"] = bytes / seconds;
        state.counters["raw_bytes_per_s"] = raw;
        state.counters["loop_to_raw"] = bytes / seconds / raw;
    }
}
// At a pace below 0 the loop may empty the queue before the instrument refills it; it then
// waits for the next bytes, so `values` equals `sent_values`.
BENCHMARK(BM_FloodOverPty)
    ->Arg(-10)
    ->Arg(-99)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// torvex-run through a whole 99,990-value run at pace 0; the target is under 40 MB.
void BM_TorvexRunPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        SimulatedInstrument instrument(FastInstrument());
        instrument.Start();
        std::vector<std::string> storage{
            TORVEX_RUN, "--port", instrument.SlavePath(), "--interval", "1",
            "--count",  "9999",   "--correction",         "-10"};
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        posix_spawn(&pid, TORVEX_RUN, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0) {
        }
        instrument.Stop();
        state.counters["exit_status"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
}
BENCHMARK(BM_TorvexRunPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
