// Reading the journal of runs back: one file as a run, the files of the folder newest first,
// the run to offer after a crash, a run made the last run again, and pruning of old files.
#pragma once

#include "measurement/MeasurementRun.h"
#include "measurement/ResultFiles.h"
#include "measurement/RunRecorder.h"
#include "measurement/RunState.h"
#include "measurement/SamplingSettings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One journal file as read back.
struct JournalRun {
    std::string Path;
    std::string Started;       // UTC, e.g. 2026-12-16T06:49:37.123Z
    SamplingSettings Settings; // as the run was started
    SaveWindowValues Window;
    int32_t Correction = 0;
    std::string Port;
    std::string Device;
    std::string Command;
    std::vector<std::string> Values; // as received
    // (index of the first value converted with it, conversion code), after Settings.ConvCode.
    std::vector<std::pair<size_t, std::string>> ConversionChanges;
    bool Ended = false; // false: the program stopped in the middle of the run
    RunEnd End = RunEnd::Error;
    std::string ErrorMessage;
    std::string MeanText;
    std::string StdDevText;
    std::vector<std::string> SavedTo;
    bool Closed = false; // the program ended normally with this its last run
    bool InUse = false;  // a running program holds it
};

// Reads one journal; nullopt when the file cannot be read or is no journal. A last line
// without its line end is ignored.
std::optional<JournalRun> ReadJournal(const std::string& path);

// The journal files of `folder`, newest first.
std::vector<std::string> JournalFiles(const std::string& folder);

// True while a running program holds the journal.
bool JournalInUse(const std::string& path);

// The newest journal when it holds a run whose data was never saved and whose program did not
// end normally (nor is still running); nullopt otherwise.
std::optional<JournalRun> RecoverableRun(const std::string& folder);

// A journaled run as the last run of the window, exactly as the run left it.
struct RestoredRun {
    SamplingSettings Settings;
    SaveWindowValues Window;
    int32_t Correction = 0;
    RunState Run; // Samples, SampleCount, statistics texts; unsaved, no longer measuring
    Statistics Numbers;
    std::vector<std::string> ListedLines; // what the received-values pane listed
};

// Converts the values with the run's own conversions and computes the statistics that a run
// that stopped in the middle never wrote. Raises EConvertError or EOverflow as the run would.
RestoredRun RestoreRun(const JournalRun& journal);

// Age and total size beyond which the oldest journals are removed.
struct JournalLimits {
    int32_t MaxAgeDays = 365;
    int64_t MaxTotalBytes = int64_t{50} * 1024 * 1024;
};

// Removes journals older than the limit, then the oldest until the rest fit in the size limit.
// The newest journal and journals in use are kept. Returns how many were removed.
int PruneJournals(const std::string& folder, const JournalLimits& limits,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
