// FloatToStr against std::to_chars (general, 15 digits) on the same doubles; prints the ratio.
#include "measurement/NumText.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Fixed seed, magnitudes from 1E-12 to 1E18, both signs, some whole numbers like a count.
const std::vector<double>& Values() {
    // Built on the first call, which both benchmarks make before their timed loop, so they read
    // the same 4096 doubles and neither is timed generating them.
    static const std::vector<double> values = [] {
        std::mt19937_64 random(20240601);
        std::uniform_real_distribution<double> mantissa(1.0, 10.0);
        std::uniform_int_distribution<int> exponent(-12, 18);
        std::vector<double> v(4096);
        for (std::size_t i = 0; i < v.size(); ++i) {
            double x = mantissa(random) * std::pow(10.0, exponent(random));
            if (i % 4 == 1)
                x = -x;
            // Indices 3, 11, 19 and so on are never the negated ones (1, 5, 9), so whole numbers
            // stay non-negative; a magnitude below 0.5 rounds to 0.
            if (i % 8 == 3)
                x = std::round(x);
            v[i] = x;
        }
        return v;
    }();
    return values;
}

void BM_FloatToStr(benchmark::State& state) {
    const auto& values = Values();
    std::size_t i = 0;
    for (auto _ : state) {
        std::string text = FloatToStr(values[i++ % values.size()], '.');
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FloatToStr);

void BM_ToCharsGeneral15(benchmark::State& state) {
    const auto& values = Values();
    std::size_t i = 0;
    for (auto _ : state) {
        // The longest text is 21 characters, as in -1.23456789012345e-12, so 32 bytes hold any of
        // these values and the error code needs no check.
        char buffer[32];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, values[i++ % values.size()],
                          std::chars_format::general, 15);
        // to_chars writes no terminating null, so result.ptr marks the end. Building a string here
        // also matches the one FloatToStr returns.
        std::string text(buffer, result.ptr);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ToCharsGeneral15);

// Keeps the console output and remembers the processor time per iteration of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Both benchmarks keep the default time unit, so the figures are nanoseconds; a repeated
        // name keeps its last run.
        for (const Run& run : runs)
            nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that was filtered out yields 0 here, which skips the ratio and avoids dividing
    // by zero.
    const double ours = reporter.nanoseconds["BM_FloatToStr"];
    const double theirs = reporter.nanoseconds["BM_ToCharsGeneral15"];
    if (ours > 0 && theirs > 0)
        std::printf("FloatToStr / to_chars(general, 15) CPU time ratio: %.2f (target: at most 3)\n",
                    ours / theirs);
    benchmark::Shutdown();
    return 0;
}
