// The statistics of several runs side by side: per run its count, mean, standard deviation,
// minimum, maximum and peak-to-peak, and across the runs the mean of their means and the
// standard deviation of the means (the repeatability), as a table and as tab-separated text.
#pragma once

#include "measurement/RunSummary.h"

#include <string>
#include <vector>

struct RunsTable {
    struct Row {
        std::string Start; // local time, yyyy/mm/dd hh:mm:ss
        std::string Note;
        int32_t Count = 0;
        double Mean = 0, StdDev = 0, Min = 0, Max = 0;
        bool HasNumbers = false;
    };
    std::vector<Row> Rows;
    int32_t RunsWithNumbers = 0;
    double MeanOfMeans = 0;
    // The sample standard deviation (n - 1) of the means: how well a measurement repeats.
    double SpreadOfMeans = 0;
    bool HasSpread = false; // two runs with numbers or more
};

// The local start time of a summary as the table shows it, or its journaled text.
std::string LocalStartText(const RunSummary& run);

RunsTable TabulateRuns(const std::vector<const RunSummary*>& runs);

// The table as tab-separated lines ending in LF: a header row, a row per run, then the rows of
// the mean of the means and of their standard deviation; numbers as the window shows them
// (15 significant digits, "." whatever the locale), "-" where a run has none.
std::string RunsTableText(const RunsTable& table);
