/*
 * Condenses journals into one summary per run for a history list, and filters and sorts that list.
 * ReadRunSummaries goes through the journals of a folder, takes a summary from the cache file when
 * the journal's size and modification time are unchanged, and otherwise reads the journal and
 * calls SummarizeRun. SummaryLine and SummaryFromLine are the two directions of a cache line and
 * must agree on its fields. FilterAndSort works on the summaries in memory and returns an order,
 * leaving the list itself as it is.
 */
#include "measurement/RunSummary.h"

#include "measurement/JournalReader.h"
#include "measurement/RunJournal.h"
#include "platform/Exceptions.h"
#include "platform/FileStatus.h"
#include "platform/LocalTime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

namespace {

constexpr const char* kCacheHeader = "torvex-history-cache 1";

// The start as milliseconds since the epoch and its local date, from "2026-12-16T06:49:37.123Z".
void StartTimes(const std::string& started, int64_t& ms, int32_t& day) {
    std::tm utc{};
    int millis = 0;
    // Fewer than seven numbers read leaves ms and day as the caller had them.
    if (std::sscanf(started.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis) != 7)
        return;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    using namespace std::chrono;
    const sys_days date = year{utc.tm_year + 1900} / (utc.tm_mon + 1) / utc.tm_mday;
    const std::time_t stamp = system_clock::to_time_t(date + hours{utc.tm_hour} +
                                                      minutes{utc.tm_min} + seconds{utc.tm_sec});
    const std::tm local = LocalCalendarTime(stamp);
    ms = int64_t{stamp} * 1000 + millis;
    // The day is the local one: 20:00 UTC on 16 December is already the 17th at UTC+9, stored as
    // 20261217. Matches compares days in this form.
    day = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string Number(double value) {
    char text[32];
    // Writes the shortest text that reads back as the same double, so cached numbers lose nothing.
    // 32 bytes are enough for that, and result.ptr marks the end because no null is written.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

template <class T> bool Parse(const std::string& text, T& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used: an empty text, "12x" or a number too large for T gives false.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool FileStamp(const std::string& path, int64_t& size, int64_t& modifiedNs) {
    return FileChangeNsAndSize(path, modifiedNs, size);
}

std::string Lower(std::string text) {
    // Changes ASCII letters alone; the bytes of other UTF-8 characters lie above that range and
    // stay whole.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

RunSummary SummarizeRun(const JournalRun& run) {
    RunSummary summary;
    summary.Path = run.Path;
    FileStamp(run.Path, summary.Size, summary.ModifiedNs);
    summary.Started = run.Started;
    StartTimes(run.Started, summary.StartMs, summary.StartDay);
    summary.Settings = run.Settings;
    summary.Note = run.Note;
    summary.SavedTo = run.SavedTo.empty() ? std::string() : run.SavedTo.back();
    summary.Ended = run.Ended;
    summary.End = run.End;
    summary.ErrorMessage = run.ErrorMessage;
    summary.InUse = run.InUse;
    try {
        const RestoredRun restored = RestoreRun(run);
        summary.Count = restored.Run.SampleCount;
        if (summary.Count > 0) {
            summary.MeanText = restored.Run.MeanText;
            summary.StdDevText = restored.Run.StdDevText;
            summary.Mean = restored.Numbers.Mean;
            summary.StdDev = restored.Numbers.StdDev;
            // Element 0 of Samples is unused and could pass for the minimum, so the search starts
            // after it. The count above 0 ensures that there is a value to point at.
            const auto [low, high] =
                std::minmax_element(restored.Run.Samples.begin() + 1, restored.Run.Samples.end());
            summary.Min = *low;
            summary.Max = *high;
            summary.HasNumbers = true;
        }
    } catch (const Exception&) {
        summary.Count = static_cast<int32_t>(run.Values.size()); // the statistics overflow
    }
    return summary;
}

// The order of the fields is the file format: SummaryFromLine reads them by index, 0 to 20, so
// both must change together, and kCacheHeader with them to turn old caches away. StartMs and
// StartDay are left out because they follow from Started, and InUse because it holds for the
// moment alone. Escaping turns a tab in a note into %09, which keeps it apart from the separators.
std::string SummaryLine(const RunSummary& s) {
    const SamplingSettings& t = s.Settings;
    const std::vector<std::string> fields{s.Path,
                                          std::to_string(s.Size),
                                          std::to_string(s.ModifiedNs),
                                          s.Started,
                                          t.ModeLetter,
                                          t.IntervalText,
                                          t.CountText,
                                          t.SpeedText,
                                          t.ConvCode,
                                          std::to_string(s.Count),
                                          s.MeanText,
                                          s.StdDevText,
                                          Number(s.Mean),
                                          Number(s.StdDev),
                                          Number(s.Min),
                                          Number(s.Max),
                                          s.HasNumbers ? "1" : "0",
                                          s.Note,
                                          s.SavedTo,
                                          s.Ended ? RunEndKeyword(s.End) : "-",
                                          s.ErrorMessage};
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i == 0 ? "" : "\t") + JournalEscape(fields[i]);
    return line;
}

std::optional<RunSummary> SummaryFromLine(const std::string& line) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        // Split before unescaping, or an escaped tab would become a separator. Empty fields are
        // kept, so the indices hold.
        f.push_back(JournalUnescape(line.substr(at, tab == std::string::npos ? tab : tab - at)));
        if (tab == std::string::npos)
            break;
        at = tab + 1;
    }
    if (f.size() != 21)
        return std::nullopt;
    RunSummary s;
    s.Path = f[0];
    s.Started = f[3];
    SamplingSettings& t = s.Settings;
    t.ModeLetter = f[4];
    t.IntervalText = f[5];
    t.CountText = f[6];
    t.SpeedText = f[7];
    t.ConvCode = f[8];
    const bool microsecond = t.ModeLetter != "C";
    t.IntervalUnit = microsecond ? 100 : 10;
    t.TimeScale = microsecond ? 1000.0 : 1.0;
    s.MeanText = f[10];
    s.StdDevText = f[11];
    s.HasNumbers = f[16] == "1";
    s.Note = f[17];
    s.SavedTo = f[18];
    // An unknown keyword counts as not ended, like "-".
    s.Ended = f[19] != "-" && RunEndFromKeyword(f[19], s.End);
    s.ErrorMessage = f[20];
    // A bad number drops the line; ReadRunSummaries then finds no entry for the file and reads its
    // journal in full.
    if (!Parse(f[1], s.Size) || !Parse(f[2], s.ModifiedNs) || !Parse(f[9], s.Count) ||
        !Parse(f[12], s.Mean) || !Parse(f[13], s.StdDev) || !Parse(f[14], s.Min) ||
        !Parse(f[15], s.Max))
        return std::nullopt;
    StartTimes(s.Started, s.StartMs, s.StartDay);
    return s;
}

std::vector<RunSummary> ReadRunSummaries(const std::string& folder, int* read) {
    const std::string cachePath = folder + "/" + kSummaryCacheName;
    std::map<std::string, RunSummary> cached;
    if (std::ifstream in(cachePath, std::ios::binary); in) {
        std::string line;
        // A cache with another first line is ignored as a whole, so the journals are read in full
        // again.
        if (std::getline(in, line) && line == kCacheHeader)
            while (std::getline(in, line))
                if (std::optional<RunSummary> s = SummaryFromLine(line))
                    cached.emplace(s->Path, std::move(*s));
    }
    std::vector<RunSummary> runs;
    bool changed = false;
    int fullReads = 0;
    for (const std::string& file : JournalFiles(folder)) {
        int64_t size = 0, modified = 0;
        if (!FileStamp(file, size, modified))
            continue;
        const auto hit = cached.find(file);
        if (hit != cached.end() && hit->second.Size == size && hit->second.ModifiedNs == modified) {
            // A copy, because whether a run is in use can change while its file does not and has
            // to be asked anew.
            RunSummary s = hit->second;
            // A run still going on is never cached as ended, so only these can be in use.
            s.InUse = !s.Ended && JournalInUse(file);
            runs.push_back(std::move(s));
            continue;
        }
        changed = true;
        ++fullReads;
        // A journal that cannot be read or has no values gets no cache line, so the next call
        // reads it again and writes the cache again too.
        const std::optional<JournalRun> run = ReadJournal(file);
        if (!run || run->Values.empty())
            continue;
        runs.push_back(SummarizeRun(*run));
        // The stamp from before the reading: when the file grew meanwhile, the next call sees a
        // difference and reads it again.
        runs.back().Size = size;
        runs.back().ModifiedNs = modified;
    }
    // When no file was read in full, the runs all come from the cache, so a smaller count means
    // that a journal is gone: with 5 cached and 4 found, the cache is rewritten without the fifth.
    changed = changed || cached.size() != runs.size();
    if (changed) {
        // Written beside and renamed, so that a reader never sees half a cache.
        const std::string temporary = cachePath + ".new";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kCacheHeader << '\n';
        for (const RunSummary& s : runs)
            out << SummaryLine(s) << '\n';
        // Closed before the test, so that a failed last write counts as well. Without a new cache
        // the next call reads more journals; the runs are returned all the same.
        out.close();
        if (!out || std::rename(temporary.c_str(), cachePath.c_str()) != 0)
            (void)RemoveFileNamed(temporary);
    }
    if (read != nullptr)
        *read = fullReads;
    return runs;
}

bool Matches(const RunSummary& summary, const HistoryFilter& filter) {
    // The days are numbers such as 20261216, so comparing them compares dates. 0 sets no bound,
    // and both bounds are included.
    if (filter.FromDay != 0 && summary.StartDay < filter.FromDay)
        return false;
    if (filter.ToDay != 0 && summary.StartDay > filter.ToDay)
        return false;
    return filter.NoteText.empty() ||
           Lower(summary.Note).find(Lower(filter.NoteText)) != std::string::npos;
}

std::vector<size_t> FilterAndSort(const std::vector<RunSummary>& runs, const HistoryFilter& filter,
                                  HistoryKey key, bool descending) {
    std::vector<size_t> order;
    order.reserve(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        if (Matches(runs[i], filter))
            order.push_back(i);
    const auto number = [key](const RunSummary& s) {
        switch (key) {
        case HistoryKey::Mean:
            return s.Mean;
        case HistoryKey::StdDev:
            return s.StdDev;
        case HistoryKey::Min:
            return s.Min;
        case HistoryKey::Max:
            return s.Max;
        default:
            return s.Max - s.Min;
        }
    };
    // -1, 0, 1 for a before, with, after b in the ascending order.
    const auto compare = [&](const RunSummary& a, const RunSummary& b) -> int {
        const auto three = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
        switch (key) {
        case HistoryKey::Start:
            // The recorded starts are UTC texts of fixed width, so their alphabetical order is the
            // order in time.
            return three(a.Started, b.Started);
        case HistoryKey::Settings:
            // Compared as numbers, so 50 comes before 100. The "0" in front lets an empty text
            // count as 0.
            return three(
                std::tuple(a.Settings.ModeLetter, std::stoll("0" + a.Settings.IntervalText),
                           std::stoll("0" + a.Settings.CountText)),
                std::tuple(b.Settings.ModeLetter, std::stoll("0" + b.Settings.IntervalText),
                           std::stoll("0" + b.Settings.CountText)));
        case HistoryKey::Count:
            return three(a.Count, b.Count);
        case HistoryKey::Note:
            return three(a.Note, b.Note);
        case HistoryKey::End:
            // Runs that have not ended come first in ascending order, then the others in the order
            // of RunEnd.
            return three(std::pair(a.Ended, static_cast<int>(a.End)),
                         std::pair(b.Ended, static_cast<int>(b.End)));
        case HistoryKey::Saved:
            return three(a.SavedTo, b.SavedTo);
        default:
            return three(number(a), number(b));
        }
    };
    const bool numeric = key == HistoryKey::Mean || key == HistoryKey::StdDev ||
                         key == HistoryKey::Min || key == HistoryKey::Max ||
                         key == HistoryKey::PeakToPeak;
    // Stable, so runs that compare equal keep their order from `runs` in both directions;
    // descending turns the comparison round, not the finished list.
    std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
        const RunSummary& a = runs[i];
        const RunSummary& b = runs[j];
        // Decided before the direction is looked at, so these runs stay at the end in descending
        // order too.
        if (numeric && a.HasNumbers != b.HasNumbers)
            return a.HasNumbers; // runs without numbers last
        const int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
    return order;
}
