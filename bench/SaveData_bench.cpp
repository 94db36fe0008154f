// SaveData of 99,990 rows against the plainest way of writing the same rows (std::to_chars and
// fwrite), and what the safe replacement costs: named temporaries where a file system has no
// unnamed ones, and the look for leftovers in a folder of 10,000 files; ratios from one run.
#include "measurement/ResultFiles.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <unistd.h>

namespace {

// Rows are numbered from 1 to kRows, so the sample array holds one element more and element 0
// stays unused.
constexpr int32_t kRows = 99990;

struct Scratch {
    // mkdtemp writes the name it chose over the X's, so the template has to be a writable array,
    // not a pointer to a literal.
    Scratch() {
        char templ[] = "/tmp/torvex-bench-XXXXXX";
        dir = mkdtemp(templ);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string dir;
};

// The folder is made at the first call and removed with its contents when the program exits. All
// benchmarks share it, so what one of them leaves there is still present for the next.
Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

// Readings as the instrument sends them: a few decimals, some with full double precision.
RunState MakeRun() {
    RunState run;
    run.Samples.resize(kRows + 1);
    // Every tenth row is a reciprocal, which mostly needs many digits: row 10 gives 0.1, row 30
    // gives 0.0333... The other rows step by 0.001 from 1.25 and start over every 4096 rows,
    // reaching at most 5.345.
    for (int32_t i = 1; i <= kRows; ++i)
        run.Samples[static_cast<size_t>(i)] =
            i % 10 == 0 ? 1.0 / static_cast<double>(i) : 0.001 * (i % 4096) + 1.25;
    run.SampleCount = kRows;
    run.MeanText = "3.29817181718172";
    run.StdDevText = "1.18226613052658";
    return run;
}

void BM_SaveData(benchmark::State& state) {
    RunState run = MakeRun();
    SamplingSettings settings;
    settings.SpeedText = "0.1";
    const SaveWindowValues window{5, false, "0.1", "無変換"};
    const std::string name = TheScratch().dir + "/run1.csv";
    // The longest time without a progress call is how long the window's events would wait.
    std::chrono::steady_clock::duration longestGap{};
    // The name is copied afresh for each iteration, so nothing SaveData does to its argument can
    // carry over into the next one.
    for (auto _ : state) {
        std::string dialogName = name;
        // The clock starts before the call so that the stretch up to the first progress call
        // counts as a gap too.
        auto last = std::chrono::steady_clock::now();
        SaveData(dialogName, run, settings, window, [&](int32_t, int32_t) {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, now - last);
            last = now;
        });
        // The stretch after the last progress call counts as well. With calls at 3 and 10 ms and
        // the return at 12 ms, the gaps are 3, 7 and 2 ms, and 7 is kept.
        longestGap = std::max(longestGap, std::chrono::steady_clock::now() - last);
    }
    // This is the maximum over all iterations of this run, not an average per iteration.
    state.counters["longest_gap_ms"] =
        std::chrono::duration<double, std::milli>(longestGap).count();
}
BENCHMARK(BM_SaveData)->Unit(benchmark::kMillisecond);

// The run is built before the loop, so only the copy of the name and SaveData itself are timed. No
// progress function is passed here, unlike in BM_SaveData.
void SaveInto(benchmark::State& state, const std::string& folder) {
    RunState run = MakeRun();
    SamplingSettings settings;
    settings.SpeedText = "0.1";
    const SaveWindowValues window{5, false, "0.1", "無変換"};
    for (auto _ : state) {
        std::string dialogName = folder + "/run1.csv";
        SaveData(dialogName, run, settings, window);
    }
}

void BM_SaveDataNamedTemporaries(benchmark::State& state) {
    TextFileSystemCalls calls;
    calls.noUnnamedTemporaries = true;
    SetTextFileSystemCalls(&calls);
    SaveInto(state, TheScratch().dir);
    // The calls object lives on this function's stack, so the pointer to it must be withdrawn
    // before returning; the benchmarks that follow also need the ordinary behaviour back.
    SetTextFileSystemCalls(nullptr);
}
BENCHMARK(BM_SaveDataNamedTemporaries)->Unit(benchmark::kMillisecond);

void BM_SaveDataCrowdedFolder(benchmark::State& state) {
    const std::string folder = TheScratch().dir + "/crowded";
    // The library may call this function several times while it settles the iteration count. The
    // check lets the 10,000 empty files be made only once, outside the timed loop.
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directory(folder);
        for (int i = 0; i < 10000; ++i)
            std::ofstream(folder + "/f" + std::to_string(i));
    }
    SaveInto(state, folder);
}
BENCHMARK(BM_SaveDataCrowdedFolder)->Unit(benchmark::kMillisecond);

void WriteWithToChars(bool sync) {
    static const RunState run = MakeRun();
    const double step = 5.0;
    const std::string name = TheScratch().dir + "/plain.csv";
    FILE* file = std::fopen(name.c_str(), "wb");
    std::fwrite("\x83\xCA\x82\x8D , Value\r\n", 1, 12, file);
    // A double in its shortest form takes at most 24 characters, so both limits below leave room,
    // and stopping the second number at 62 keeps two bytes for the line end. Row 10 becomes
    // "50,0.1".
    char buffer[64];
    for (int32_t i = 1; i <= kRows; ++i) {
        char* end = std::to_chars(buffer, buffer + 30, static_cast<double>(i) * step).ptr;
        *end++ = ',';
        end = std::to_chars(end, buffer + 62, run.Samples[static_cast<size_t>(i)]).ptr;
        *end++ = '\r';
        *end++ = '\n';
        std::fwrite(buffer, 1, static_cast<size_t>(end - buffer), file);
    }
    // fsync covers only what the kernel has received, so the stdio buffer must be emptied first.
    std::fflush(file);
    if (sync)
        ::fsync(fileno(file));
    std::fclose(file);
}

void BM_ToCharsFwrite(benchmark::State& state) {
    for (auto _ : state)
        WriteWithToChars(false);
}
BENCHMARK(BM_ToCharsFwrite)->Unit(benchmark::kMillisecond);

void BM_ToCharsFwriteFsync(benchmark::State& state) {
    for (auto _ : state)
        WriteWithToChars(true);
}
BENCHMARK(BM_ToCharsFwriteFsync)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every benchmark so that the ratios come from this one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // A name reported again replaces its earlier figure. All benchmarks here use
            // milliseconds, so the figures can be divided without conversion.
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    const auto& c = reporter.cpuTimes;
    // A benchmark filter can leave some of these out, and at() would throw for a missing name.
    // Both maps are filled together, so checking the real times also covers the CPU times.
    if (t.count("BM_SaveData") && t.count("BM_ToCharsFwrite") && t.count("BM_ToCharsFwriteFsync")) {
        std::cout << "SaveData / (to_chars + fwrite), real time:         "
                  << t.at("BM_SaveData") / t.at("BM_ToCharsFwrite") << "\n"
                  << "SaveData / (to_chars + fwrite + fsync), real time: "
                  << t.at("BM_SaveData") / t.at("BM_ToCharsFwriteFsync") << "\n"
                  << "SaveData / (to_chars + fwrite), CPU time:          "
                  << c.at("BM_SaveData") / c.at("BM_ToCharsFwrite") << "\n";
    }
    if (t.count("BM_SaveData") && t.count("BM_SaveDataNamedTemporaries") &&
        t.count("BM_SaveDataCrowdedFolder")) {
        std::cout << "named / unnamed temporaries, real time:            "
                  << t.at("BM_SaveDataNamedTemporaries") / t.at("BM_SaveData") << "\n"
                  << "folder of 10,000 files / empty folder, real time:  "
                  << t.at("BM_SaveDataCrowdedFolder") / t.at("BM_SaveData") << "\n";
    }
    benchmark::Shutdown();
    return 0;
}
