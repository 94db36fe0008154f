// 測定履歴 with months of runs: the time to open the history window (read the folder and fill
// the list) and to filter it by note, for 100, 1,000 and 10,000 journals of 1,000 values each,
// first without the summary cache (every journal read in full) and then with it, and the ratio
// of each size to the one ten times smaller (10 is linear). Run: build/bench/history_bench
// [largest count]; it makes its journals in a temporary folder and removes them.
#include "app/RunHistory.h"
#include "measurement/RunSummary.h"

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` journals as a program leaves them, one day apart at most, with a note each.
void MakeJournals(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    std::string values;
    for (int i = 0; i < 1000; ++i)
        values += "v " + std::to_string(1000 + (i * 37) % 101) + ".25\n";
    for (int i = 0; i < count; ++i) {
        char started[40];
        std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:%02d.000Z",
                      1 + i / 2400 % 12, 1 + i / 100 % 24, i % 24, i / 24 % 60, i % 60);
        std::string name = started;
        for (char& c : name)
            if (c == ':')
                c = '-';
        std::ofstream out(folder + "/" + name + "_" + std::to_string(i) + ".run", std::ios::binary);
        out << "torvex-journal 2\nstarted " << started
            << "\nmode C\ninterval-text 50\ncount-text 1000\nspeed 0\nconversion 0\n"
               "interval-box 5\nmicrosecond 0\nspeed-box 0\nconversion-box 無変換\n"
               "correction 0\nport COM1\ndevice /dev/ttyS0\nnote 試料 "
            << i << "\ncommand @C,1,,,,5,100,%0D\n"
            << values << "end fin\ncount 1000\nclosed\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 10000;
    char templ[] = "/tmp/torvex-history-bench-XXXXXX";
    const std::string root = mkdtemp(templ);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The journals stay: the size limit would otherwise prune most of the largest folder.
    StoreJournalLimits({36500, int64_t{100000} * 1024 * 1024});
    std::printf("%8s %12s %12s %12s %12s   (seconds; ratio to the size ten times smaller)\n",
                "runs", "open, cold", "open, cached", "filter note", "cache only");
    double previous[4] = {0, 0, 0, 0};
    for (int count = 100; count <= largest; count *= 10) {
        const std::string folder = root + "/runs" + std::to_string(count);
        MakeJournals(folder, count);
        double figures[4];
        figures[0] = Seconds([&] { TRunHistory history(folder, {}); });
        std::unique_ptr<TRunHistory> history;
        figures[1] = Seconds(
            [&] { history = std::make_unique<TRunHistory>(folder, TRunHistory::Actions{}); });
        figures[2] = Seconds([&] { history->SetFilter({0, 0, "試料 12"}); });
        figures[3] = Seconds([&] { ReadRunSummaries(folder); });
        std::printf("%8d", count);
        for (int i = 0; i < 4; ++i) {
            if (previous[i] > 0)
                std::printf(" %7.3f (%4.1f)", figures[i], figures[i] / previous[i]);
            else
                std::printf(" %12.3f", figures[i]);
            previous[i] = figures[i];
        }
        std::printf("   %d rows shown after the filter\n", history->List()->topLevelItemCount());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(root);
    return 0;
}
