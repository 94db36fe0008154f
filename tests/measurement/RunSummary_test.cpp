/*
 * Covers the list of past runs from journal files to sorted view. A JournalSession writes runs,
 * ReadRunSummaries condenses each journal into a RunSummary and keeps the results in a cache file
 * in the same folder, and FilterAndSort picks and orders them for display. SummaryLine and
 * SummaryFromLine turn one summary into a line of text and back. The cache tests count how many
 * journals were really read, which tells a cached result from a fresh one.
 */
#include "measurement/JournalReader.h"
#include "measurement/RunJournal.h"
#include "measurement/RunSummary.h"
#include "tests/support/TempDirTest.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// StartDay is the date's digits as one number, 2027-01-03 giving 20270103, the form the filter's
// day limits use. The mean is simply the midpoint of min and max.
RunSummary Summary(const char* started, const char* note, double min, double max, int32_t count,
                   bool numbers = true) {
    RunSummary s;
    s.Path = std::string("/runs/") + started + ".run";
    s.Started = started;
    s.Note = note;
    s.Min = min;
    s.Max = max;
    s.Mean = (min + max) / 2;
    s.Count = count;
    s.HasNumbers = numbers;
    s.StartDay = std::stoi(std::string(started).substr(0, 4) + std::string(started).substr(5, 2) +
                           std::string(started).substr(8, 2));
    return s;
}

TEST(HistoryFilter, FiltersByDayAndNoteAndSortsByAnyKey) {
    const std::vector<RunSummary> runs{
        Summary("2027-01-03T10:00:00.000Z", "Sample A-1", 1, 5, 10),
        Summary("2027-01-01T10:00:00.000Z", "試料 b", 2, 3, 30),
        Summary("2026-12-31T10:00:00.000Z", "sample a-2", 0, 9, 20),
        Summary("2027-01-02T10:00:00.000Z", "", 0, 0, 5, false),
    };
    struct Row {
        HistoryFilter filter;
        HistoryKey key;
        bool descending;
        // Positions in runs, not copies of the summaries. In the filters both day limits are
        // inclusive and 0 leaves that side open.
        std::vector<size_t> order;
    };
    const Row rows[] = {
        {{}, HistoryKey::Start, true, {0, 3, 1, 2}},
        {{}, HistoryKey::Start, false, {2, 1, 3, 0}},
        {{}, HistoryKey::Count, false, {3, 0, 2, 1}},
        {{}, HistoryKey::PeakToPeak, true, {2, 0, 1, 3}}, // without numbers last either way
        {{}, HistoryKey::PeakToPeak, false, {1, 0, 2, 3}},
        {{}, HistoryKey::Min, false, {2, 0, 1, 3}}, // ties keep their order
        {{}, HistoryKey::Note, false, {3, 0, 2, 1}},
        {{20270101, 20270102, ""}, HistoryKey::Start, true, {3, 1}},
        {{20270102, 0, ""}, HistoryKey::Start, true, {0, 3}},
        {{0, 20261231, ""}, HistoryKey::Start, true, {2}},
        {{0, 0, "SAMPLE a"}, HistoryKey::Start, true, {0, 2}}, // letters in either case
        {{0, 0, "試料"}, HistoryKey::Start, true, {1}},
        {{0, 0, "none"}, HistoryKey::Start, true, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FilterAndSort(runs, row.filter, row.key, row.descending), row.order)
            << static_cast<int>(row.key) << " " << row.filter.NoteText << " " << row.filter.FromDay;
}

TEST(RunSummaryLine, RoundTripsEveryFieldAndRefusesADamagedLine) {
    // The note holds a tab and a line feed, which would split the line if written as they are. The
    // tiny minimum and the deviation set below survive only if numbers are written with all their
    // digits.
    RunSummary s = Summary("2027-01-03T10:00:00.123Z", "tab\there\nline 50%", -1.5e-300, 0.1, 7);
    s.Size = 1234;
    s.ModifiedNs = 1767225600123456789;
    s.Settings.ModeLetter = "L";
    s.Settings.IntervalText = "1000";
    s.MeanText = "0.1";
    s.StdDevText = "2";
    s.StdDev = 2.0000000000000004;
    s.SavedTo = "/データ/a b.csv";
    s.Ended = true;
    s.End = RunEnd::BreakAnswer;
    const std::optional<RunSummary> back = SummaryFromLine(SummaryLine(s));
    ASSERT_TRUE(back);
    // Comparing the two lines covers each field they carry, including those not checked singly
    // below.
    EXPECT_EQ(SummaryLine(*back), SummaryLine(s));
    EXPECT_EQ(back->Note, s.Note);
    EXPECT_EQ(back->Min, s.Min);
    EXPECT_EQ(back->StdDev, s.StdDev);
    EXPECT_EQ(back->End, RunEnd::BreakAnswer);
    // Only the letter L was set above; the scale is worked out from it on reading, as StartMs is
    // from the start text.
    EXPECT_EQ(back->Settings.TimeScale, 1000.0);
    EXPECT_GT(back->StartMs, 0);
    EXPECT_FALSE(SummaryFromLine("a\tb"));
    std::string line = SummaryLine(s);
    // Swaps the size for text of equal length, so the number of fields stays right and the refusal
    // must come from the unreadable number.
    line.replace(line.find("\t1234\t"), 6, "\t12x4\t");
    EXPECT_FALSE(SummaryFromLine(line));
}

class RunSummaryCache : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        session = std::make_unique<JournalSession>(Path("runs"));
    }
    // Writes one complete run and returns its file. The pause puts the next run's start in a later
    // millisecond, so the newest-first order the test relies on is definite.
    std::string Journal(const std::vector<std::string>& values) {
        session->RunStarted(SamplingSettings{}, 0);
        for (const std::string& value : values)
            session->ValueReceived(value, "0");
        session->RunEnded(RunEnd::EndMarker, static_cast<int32_t>(values.size()), "", "", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return session->RunFile();
    }
    std::unique_ptr<JournalSession> session;
};

TEST_F(RunSummaryCache, ReadsOnlyTheJournalsThatChangedAndForgetsRemovedOnes) {
    const std::string first = Journal({"1", "5", "3"});
    Journal({"-2", "4"});
    int read = -1;
    std::vector<RunSummary> runs = ReadRunSummaries(Path("runs"), &read);
    EXPECT_EQ(read, 2);
    ASSERT_EQ(runs.size(), 2u);
    // The newest run comes first, so the first journal written is at index 1.
    EXPECT_EQ(runs[1].Path, first);
    EXPECT_EQ(runs[1].Min, 1);
    EXPECT_EQ(runs[1].Max, 5);
    EXPECT_EQ(runs[1].MeanText, "3");
    EXPECT_EQ(runs[0].Count, 2);

    runs = ReadRunSummaries(Path("runs"), &read);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(runs[1].Max, 5);
    // Adding a note changes that journal's file, so its cached summary no longer holds; the other
    // one still comes from the cache.
    ASSERT_TRUE(session->SetNote(first, "後から"));
    runs = ReadRunSummaries(Path("runs"), &read);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(runs[1].Note, "後から");

    std::filesystem::remove(first);
    runs = ReadRunSummaries(Path("runs"), &read);
    EXPECT_EQ(runs.size(), 1u);
    // An unreadable cache is no error: the one journal left is read again.
    Write(Path("runs/") + kSummaryCacheName, "garbage\n");
    runs = ReadRunSummaries(Path("runs"), &read);
    EXPECT_EQ(read, 1);
    EXPECT_EQ(runs.size(), 1u);
}

} // namespace
