// Reading the journal of runs back: one file as a run, the files of the folder newest first,
// the runs to offer after a crash, a run made the last run again, and pruning of old files.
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
    std::string Note;                // the operator's note, the last one written
    std::vector<std::string> Values; // as received
    // (index of the first value converted with it, conversion code), after Settings.ConvCode.
    std::vector<std::pair<size_t, std::string>> ConversionChanges;
    bool Ended = false; // false: the program stopped in the middle of the run
    RunEnd End = RunEnd::Error;
    std::string ErrorMessage;
    int32_t Count = -1; // the values the run ended with; -1 where the end says none
    std::string MeanText;
    std::string StdDevText;
    std::vector<std::string> SavedTo;
    bool Closed = false;     // the program ended normally with this its last run
    bool Superseded = false; // a later run of the same program took its place in the window
    bool InUse = false;      // a running program holds it
    int Version = 1;         // of the file's format
    // The line (from 1) of each value in the file, and the lines that make no sense.
    std::vector<uint32_t> ValueLines;
    std::vector<std::pair<uint32_t, std::string>> DamagedLines;
};

// Reads one journal; nullopt when the file cannot be read or is no journal. A last line
// without its line end is ignored.
std::optional<JournalRun> ReadJournal(const std::string& path);

// The journal files of `folder`, newest first.
std::vector<std::string> JournalFiles(const std::string& folder);

// True while a running program holds the journal.
bool JournalInUse(const std::string& path);

// True for a run that a crash left unsaved: it has data, was never saved, and its program
// neither ended normally nor started a later run in its place, nor is still running. A journal
// of the first format, which does not record a later run, counts only as the newest in its
// folder.
bool OfferedBack(const JournalRun& run, bool newestInFolder);

// True for a journal that holds fewer values than its run ended with: it could no longer be
// written (a full disk, a file cut short) while the run went on.
bool JournalIncomplete(const JournalRun& run);
// What the offer of a run says of an incomplete journal, e.g. "（測定の記録は不完全です: 受信
// したデータ 1000 個のうち 833 個だけが記録されています）"; empty for a complete one.
std::string IncompleteJournalText(const JournalRun& run);

// Every run of `folder` offered back after a crash, newest first.
std::vector<JournalRun> RecoverableRuns(const std::string& folder);
// The newest of them; nullopt when there is none.
std::optional<JournalRun> RecoverableRun(const std::string& folder);

// A journaled run as the last run of the window, exactly as the run left it.
struct RestoredRun {
    SamplingSettings Settings;
    SaveWindowValues Window;
    int32_t Correction = 0;
    RunState Run; // Samples, SampleCount, statistics texts; unsaved, no longer measuring
    Statistics Numbers;
    std::vector<std::string> ListedLines; // what the received-values pane listed
    // The damaged lines left out, each as "line number: text".
    std::vector<std::string> Damaged;
};

// Converts the values with the run's own conversions and computes the statistics that a run
// that stopped in the middle never wrote. A value that does not convert, and a line that makes
// no sense, is left out and named in Damaged; the good values are restored all the same.
RestoredRun RestoreRun(const JournalRun& journal);

// The notice that names the damaged lines of a restored journal (empty when there are none).
std::string DamagedJournalNotice(const std::string& path, const RestoredRun& restored);

// Age and total size beyond which the oldest journals are removed.
struct JournalLimits {
    int32_t MaxAgeDays = 365;
    int64_t MaxTotalBytes = int64_t{50} * 1024 * 1024;
};

// Removes journals older than the limit, then the oldest until the rest fit in the size limit.
// The newest journal, journals in use and runs offered back after a crash are kept, whatever
// the limits and the clock say. Returns how many were removed.
int PruneJournals(const std::string& folder, const JournalLimits& limits,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
