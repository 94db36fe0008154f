// The line of each journaled run in the history: its start, settings, statistics, note, how it
// ended and where it was saved, read cheaply for months of runs. Summaries are kept in a cache
// file in the journal folder, each under its journal's size and modification time, so that
// only new and changed journals are read in full; the cache can be deleted at any time.
#pragma once

#include "measurement/RunRecorder.h"
#include "measurement/SamplingSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct JournalRun;

struct RunSummary {
    std::string Path;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    std::string Started;  // UTC, as journaled
    int32_t StartDay = 0; // the local date of the start as yyyymmdd; 0 when unknown
    int64_t StartMs = 0;  // milliseconds since the epoch; 0 when unknown
    SamplingSettings Settings;
    int32_t Count = 0; // the values restored
    std::string MeanText;
    std::string StdDevText;
    double Mean = 0, StdDev = 0, Min = 0, Max = 0;
    bool HasNumbers = false; // Count > 0 and the statistics could be computed
    std::string Note;
    std::string SavedTo; // the last data file it was saved to; empty: never saved
    bool Ended = false;
    RunEnd End = RunEnd::Error;
    std::string ErrorMessage;
    bool InUse = false; // a running program holds it (never cached)
};

// The summary of one journal as read in full.
RunSummary SummarizeRun(const JournalRun& run);

// The file in the journal folder that keeps the summaries.
inline constexpr const char* kSummaryCacheName = "history-cache.tsv";

// The summaries of every journal with data in `folder`, newest first, from the cache where the
// journal has not changed; the cache is brought up to date. `read` (when given) counts the
// journals read in full.
std::vector<RunSummary> ReadRunSummaries(const std::string& folder, int* read = nullptr);

// One summary as a cache line and back (nullopt for a line that makes no sense).
std::string SummaryLine(const RunSummary& summary);
std::optional<RunSummary> SummaryFromLine(const std::string& line);

// What the history shows of the runs.
struct HistoryFilter {
    int32_t FromDay = 0;  // yyyymmdd, 0: no lower bound
    int32_t ToDay = 0;    // yyyymmdd, 0: no upper bound
    std::string NoteText; // contained in the note; ASCII letters in either case
};
bool Matches(const RunSummary& summary, const HistoryFilter& filter);

enum class HistoryKey {
    Start,
    Settings,
    Count,
    Mean,
    StdDev,
    Min,
    Max,
    PeakToPeak,
    Note,
    End,
    Saved
};

// The indices of the runs that pass the filter, in the order of `key` (runs without numbers
// last for a numeric key, whatever the order); ties keep the runs' own order.
std::vector<size_t> FilterAndSort(const std::vector<RunSummary>& runs, const HistoryFilter& filter,
                                  HistoryKey key, bool descending);
