/*
 * Turns journal files back into runs and decides which to offer again and which to delete.
 * ReadJournal parses a file line by line into a JournalRun, keeping the values as text; RestoreRun
 * later converts them in order and rebuilds samples, listing and statistics. JournalFiles supplies
 * the newest-first order that both RecoverableRuns and PruneJournals rely on, as they take index 0
 * for the newest journal. Both use the quick look at a file's end in MayBeOfferedBack before they
 * read a whole file, and OfferedBack makes the final decision.
 */
#include "measurement/JournalReader.h"

#include "measurement/NumText.h"
#include "measurement/ReceiveLoops.h"
#include "measurement/RunJournal.h"
#include "platform/Exceptions.h"
#include "platform/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace {

// The whole text must be a number that fits: "12x", an empty text or an overflow gives the
// fallback.
int32_t ToInt(const std::string& text, int32_t fallback) {
    int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() ? value : fallback;
}

} // namespace

std::optional<JournalRun> ReadJournal(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    JournalRun run;
    // The line end is part of the comparison, so that a version such as 20 is not taken for 2.
    if (bytes.starts_with("torvex-journal 2\n"))
        run.Version = 2;
    else if (!bytes.starts_with("torvex-journal 1\n"))
        return std::nullopt;

    run.Path = path;
    size_t at = bytes.find('\n') + 1;
    uint32_t lineNumber = 1;
    for (;;) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break; // a line without its end was cut short by a crash
        const std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        ++lineNumber;
        // A line without a blank, such as "closed", is all key and has an empty value.
        const size_t blank = line.find(' ');
        const std::string_view key = line.substr(0, blank);
        const std::string value =
            blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
        // Values are the bulk of a journal, so they are handled first and unescaped only when they
        // contain a "%". Values and ValueLines grow together: the same index in both means the
        // same reading.
        if (key == "v") {
            run.Values.push_back(value.find('%') == std::string::npos ? value
                                                                      : JournalUnescape(value));
            run.ValueLines.push_back(lineNumber);
            continue;
        }
        // A conversion that comes before the first value sets the starting code. A later one is
        // stored with the number of values read so far, which is the index of the next value:
        // after three values it is stored with 3 and applies from Values[3] on. Where a
        // single-valued key is repeated, the last line wins. A line with an unknown key is kept,
        // with its number, in DamagedLines.
        const std::string text = JournalUnescape(value);
        SamplingSettings& s = run.Settings;
        if (key == "started")
            run.Started = text;
        else if (key == "mode")
            s.ModeLetter = text;
        else if (key == "interval-text")
            s.IntervalText = text;
        else if (key == "count-text")
            s.CountText = text;
        else if (key == "speed")
            s.SpeedText = text;
        else if (key == "conversion" && run.Values.empty() && run.ConversionChanges.empty())
            s.ConvCode = text;
        else if (key == "conversion")
            run.ConversionChanges.emplace_back(run.Values.size(), text);
        else if (key == "interval-box")
            run.Window.IntervalBoxValue = ToInt(text, run.Window.IntervalBoxValue);
        else if (key == "microsecond")
            run.Window.MicrosecondMode = text == "1";
        else if (key == "speed-box")
            run.Window.SpeedText = text;
        else if (key == "conversion-box")
            run.Window.ConversionText = text;
        else if (key == "correction")
            run.Correction = ToInt(text, 0);
        else if (key == "port")
            run.Port = text;
        else if (key == "device")
            run.Device = text;
        else if (key == "command")
            run.Command = text;
        else if (key == "note")
            run.Note = text;
        else if (key == "end")
            run.Ended = RunEndFromKeyword(text, run.End);
        else if (key == "error")
            run.ErrorMessage = text;
        else if (key == "count")
            run.Count = ToInt(text, -1);
        else if (key == "mean")
            run.MeanText = text;
        else if (key == "stddev")
            run.StdDevText = text;
        else if (key == "saved")
            run.SavedTo.push_back(text);
        else if (key == "closed")
            run.Closed = true;
        else if (key == "superseded")
            run.Superseded = true;
        else
            run.DamagedLines.emplace_back(lineNumber, JournalEscape(std::string(line)));
    }
    // The derived fields of the settings follow from the mode, as the mode buttons set them.
    const bool microsecond = run.Settings.ModeLetter != "C";
    run.Settings.IntervalUnit = microsecond ? 100 : 10;
    run.Settings.TimeScale = microsecond ? 1000.0 : 1.0;
    run.InUse = JournalInUse(path);
    return run;
}

std::vector<std::string> JournalFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // A folder that cannot be opened gives an empty iteration through the error code, and so an
    // empty list, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".run" && entry.is_regular_file(error))
            files.push_back(entry.path().string());
    // Named by their UTC start time, so that the names sort as the runs began.
    std::sort(files.begin(), files.end(), std::greater<>());
    return files;
}

bool JournalInUse(const std::string& path) {
    return FileHeldByAppender(path);
}

bool OfferedBack(const JournalRun& run, bool newestInFolder) {
    return !run.InUse && !run.Closed && !run.Superseded && run.SavedTo.empty() &&
           !run.Values.empty() && (run.Version >= 2 || newestInFolder);
}

bool JournalIncomplete(const JournalRun& run) {
    // The size is cast to a signed type because Count may be -1. Compared as unsigned, -1 would
    // become a huge number and make a journal without a count look incomplete.
    return run.Ended && run.Count > static_cast<int64_t>(run.Values.size());
}

std::string IncompleteJournalText(const JournalRun& run) {
    if (!JournalIncomplete(run))
        return {};
    return "（測定の記録は不完全です: 受信したデータ " + IntToStr(run.Count) + " 個のうち " +
           IntToStr(static_cast<int32_t>(run.Values.size())) + " 個だけが記録されています）";
}

namespace {

// False when the end of the journal already says that it is no run to offer back: its marks
// come after the run's last value, so that a long history is read in full only where needed.
bool MayBeOfferedBack(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamoff size = file.tellg();
    // The file was opened at its end, so tellg gives its size. Of a file of 10000 bytes, the last
    // 4096 are read, from offset 5904; a shorter file is read whole.
    const std::streamoff tail = std::min<std::streamoff>(size, 4096);
    std::string bytes(static_cast<size_t>(tail), '\0');
    file.seekg(size - tail);
    file.read(bytes.data(), tail);
    // The leading line end ties each mark to the start of a line. A mark that lies before this
    // tail is missed, which costs only a full read: true means no more than "not ruled out", and
    // OfferedBack still checks the parsed run.
    for (const char* mark : {"\nclosed\n", "\nsuperseded\n", "\nsaved "})
        if (bytes.find(mark) != std::string::npos)
            return false;
    return true;
}

bool IsOfferedBack(const std::string& path, bool newestInFolder) {
    if (!MayBeOfferedBack(path))
        return false;
    const std::optional<JournalRun> run = ReadJournal(path);
    return run && OfferedBack(*run, newestInFolder);
}

} // namespace

std::vector<JournalRun> RecoverableRuns(const std::string& folder) {
    std::vector<JournalRun> runs;
    const std::vector<std::string> files = JournalFiles(folder);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!MayBeOfferedBack(files[i]))
            continue;
        // The index counts all the journals, not just those offered, so a journal of the first
        // format qualifies only when no newer file exists in the folder.
        if (std::optional<JournalRun> run = ReadJournal(files[i]); run && OfferedBack(*run, i == 0))
            runs.push_back(std::move(*run));
    }
    return runs;
}

std::optional<JournalRun> RecoverableRun(const std::string& folder) {
    std::vector<JournalRun> runs = RecoverableRuns(folder);
    if (runs.empty())
        return std::nullopt;
    return std::move(runs.front());
}

RestoredRun RestoreRun(const JournalRun& journal) {
    RestoredRun restored;
    restored.Settings = journal.Settings;
    restored.Window = journal.Window;
    restored.Correction = journal.Correction;

    const int32_t listingStep = ListingStep(StrToInt(journal.Settings.CountText));
    RunState& run = restored.Run;
    run.Samples.reserve(journal.Values.size() + 1);
    // Index 0 is a placeholder: readings are numbered from 1, so Samples holds SampleCount + 1
    // elements.
    run.Samples.push_back(0.0);
    std::string convCode = journal.Settings.ConvCode;
    size_t change = 0;
    std::vector<std::pair<uint32_t, std::string>> damaged = journal.DamagedLines;
    int32_t number = 0;
    for (size_t i = 0; i < journal.Values.size(); ++i) {
        // Changes due at or before this value take effect before it is converted; of several at
        // one index the last wins. The index counts journaled values, including damaged ones, so a
        // value left out does not shift later changes.
        while (change < journal.ConversionChanges.size() &&
               journal.ConversionChanges[change].first <= i)
            convCode = journal.ConversionChanges[change++].second;
        double value = 0.0;
        // Each value is caught on its own, so that one bad reading does not lose the rest. It gets
        // no number: if the second of three is bad, the third becomes number 2.
        try {
            value = ConvertReading(journal.Values[i], convCode);
        } catch (const Exception&) {
            const uint32_t line = i < journal.ValueLines.size() ? journal.ValueLines[i] : 0;
            damaged.emplace_back(line, "v " + JournalEscape(journal.Values[i]));
            continue;
        }
        run.Samples.push_back(value);
        // With a step of 10, the readings numbered 10, 20 and so on are listed.
        if (++number % listingStep == 0)
            restored.ListedLines.push_back(ListedValueLine(number, value));
    }
    // Merges the values that failed to convert with the lines that ReadJournal could not make out,
    // in the order of the file.
    std::sort(damaged.begin(), damaged.end());
    for (const auto& [line, text] : damaged)
        restored.Damaged.push_back(IntToStr(static_cast<int32_t>(line)) + " 行目: " + text);
    if (journal.Ended && journal.End == RunEnd::BreakAnswer)
        restored.ListedLines.push_back(kListedBreakAnswer);
    run.SampleCount = number;
    restored.Settings.ConvCode = convCode;
    // Without any restored value there is nothing to compute, and NoRunYet below is set instead.
    if (run.SampleCount > 0) {
        restored.Numbers = ComputeStatistics(run.Samples, run.SampleCount);
        // The run's own texts where it lived to write them and every value was restored.
        const bool own =
            !journal.MeanText.empty() && restored.Damaged.empty() && !JournalIncomplete(journal);
        run.MeanText = own ? journal.MeanText : restored.Numbers.MeanText;
        run.StdDevText = own ? journal.StdDevText : restored.Numbers.StdDevText;
    }
    run.Measuring = false;
    run.DataSaved = false;
    run.NoRunYet = run.SampleCount == 0;
    return restored;
}

std::string DamagedJournalNotice(const std::string& path, const RestoredRun& restored) {
    if (restored.Damaged.empty())
        return {};
    std::string notice = "測定の記録 " + path + " の次の行は壊れているため読み飛ばしました:";
    // Keeps the notice short: of 13 damaged lines, ten are shown and the last line counts the
    // other 3.
    constexpr size_t kShown = 10;
    for (size_t i = 0; i < restored.Damaged.size() && i < kShown; ++i)
        notice += "\n" + restored.Damaged[i];
    if (restored.Damaged.size() > kShown)
        notice +=
            "\nほか " + IntToStr(static_cast<int32_t>(restored.Damaged.size() - kShown)) + " 行";
    notice += "\n読み込めたデータ " + IntToStr(restored.Run.SampleCount) + " 個を復元しました";
    return notice;
}

int PruneJournals(const std::string& folder, const JournalLimits& limits,
                  std::chrono::system_clock::time_point now) {
    const std::vector<std::string> files = JournalFiles(folder);
    const auto nowSeconds = std::chrono::system_clock::to_time_t(now);
    // Widened before multiplying, since a limit of 24856 days or more would overflow 32 bits in
    // seconds.
    const int64_t maxAge = int64_t{limits.MaxAgeDays} * 24 * 3600;
    int64_t total = 0;
    int removed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        int64_t changed = 0;
        int64_t size = 0;
        // A file whose age and size cannot be had is neither removed nor counted.
        if (!FileChangeAndSize(files[i], changed, size))
            continue;
        const bool tooOld = nowSeconds - changed > maxAge;
        // The total holds the sizes of the newer files that were kept. With a limit of 50 and
        // files of 30, 15 and 10, the third would make 55, so it is removed and the total stays at
        // 45.
        const bool tooMuch = total + size > limits.MaxTotalBytes;
        // The cheap tests come first, so that only a file over a limit is checked for use and
        // read. Removal is the last condition: a file that is protected or cannot be deleted falls
        // through and counts towards the total. The false is right because index 0, the newest,
        // has already been excluded.
        if (i > 0 && (tooOld || tooMuch) && !JournalInUse(files[i]) &&
            !IsOfferedBack(files[i], false) && RemoveFileNamed(files[i])) {
            ++removed;
            continue;
        }
        total += size;
    }
    return removed;
}
