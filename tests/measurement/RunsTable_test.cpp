/*
 * Checks the comparison table of several runs. TabulateRuns takes pointers to summaries and gives
 * a row for each, plus the mean of their means and the spread of those means; RunsTableText turns
 * the table into tab-separated text for pasting elsewhere. Runs without numbers keep their row but
 * stay out of the figures across runs.
 */
#include "measurement/RunsTable.h"

#include <clocale>
#include <gtest/gtest.h>

namespace {

RunSummary Summary(const char* note, double mean, double stdDev, double min, double max,
                   int32_t count, bool numbers = true) {
    RunSummary s;
    s.Started = "unknown";
    s.Note = note;
    s.Mean = mean;
    s.StdDev = stdDev;
    s.Min = min;
    s.Max = max;
    s.Count = count;
    s.HasNumbers = numbers;
    return s;
}

// The spread divides by n - 1, so a single run has none. For means 1 and 3 it is the root of (1 +
// 1) / 1, for the eight values the root of 32 / 7.
TEST(RunsTable, GivesTheMeanOfTheMeansAndTheirSpread) {
    struct Row {
        std::vector<double> means;
        double meanOfMeans;
        bool hasSpread;
        double spread;
    };
    const Row rows[] = {
        {{}, 0, false, 0},
        {{5}, 5, false, 0},
        {{1, 3}, 2, true, 1.4142135623730951},
        {{2, 4, 4, 4, 5, 5, 7, 9}, 5, true, 2.1380899352993952}, // sample (n - 1)
    };
    for (const Row& row : rows) {
        std::vector<RunSummary> runs;
        for (double mean : row.means)
            runs.push_back(Summary("", mean, 0, mean, mean, 1));
        runs.push_back(Summary("no numbers", 0, 0, 0, 0, 3, false)); // left out of both
        // Pointers are taken only once runs is complete, as a growing vector may move its
        // elements.
        std::vector<const RunSummary*> pointers;
        for (const RunSummary& run : runs)
            pointers.push_back(&run);
        const RunsTable table = TabulateRuns(pointers);
        EXPECT_EQ(table.Rows.size(), row.means.size() + 1);
        EXPECT_EQ(table.RunsWithNumbers, static_cast<int32_t>(row.means.size()));
        EXPECT_DOUBLE_EQ(table.MeanOfMeans, row.meanOfMeans);
        EXPECT_EQ(table.HasSpread, row.hasSpread);
        EXPECT_DOUBLE_EQ(table.SpreadOfMeans, row.spread);
    }
}

TEST(RunsTable, CopiesAsTabSeparatedTextWithAHeaderWhateverTheLocale) {
    const RunSummary a = Summary("試料\t1", 1.5, 0.25, 1, 2, 10);
    const RunSummary b = Summary("試料 2", 2.5, 0.5, 2, 3.25, 20);
    const RunSummary c = Summary("", 0, 0, 0, 0, 4, false);
    // German writes a decimal comma, which must not reach the copied text. The C locale is set
    // again before the checks so that later tests are unaffected.
    const char* before = std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string text = RunsTableText(TabulateRuns({&a, &b, &c}));
    std::setlocale(LC_ALL, "C");
    // The tab inside the first note becomes a space, or its row would gain a column.
    EXPECT_EQ(text, "開始日時\tメモ\tデータ数\t平均値\t標準偏差\t最小\t最大\tピーク間\n"
                    "unknown\t試料 1\t10\t1.5\t0.25\t1\t2\t1\n"
                    "unknown\t試料 2\t20\t2.5\t0.5\t2\t3.25\t1.25\n"
                    "unknown\t\t4\t-\t-\t-\t-\t-\n"
                    "平均値の平均\t\t2\t2\t\t\t\t\n"
                    "平均値の標準偏差 (n-1)\t\t2\t\t0.707106781186548\t\t\t\n");
    (void)before;
}

} // namespace
