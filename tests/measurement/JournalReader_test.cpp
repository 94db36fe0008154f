/*
 * Writes journal files by hand into a temporary folder and checks what the reader makes of them:
 * which runs are offered back, which values survive damaged lines, and which files pruning
 * deletes. The reader and the pruner work on real files, so a test controls them through file
 * names, contents, modification times and an open handle. The folder is the only state shared
 * between the steps of a test. Pruning also takes the current time as an argument, which lets a
 * test age files without waiting.
 */
#include "measurement/JournalReader.h"
#include "platform/BackgroundAppender.h"
#include "tests/support/TempDirTest.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using ::testing::ElementsAre;

namespace {

// A folder of journal files written by hand, as a program of any version may have left them.
class JournalReaderTest : public TempDirTest {
protected:
    // Only names the folder; each test creates it before writing.
    void SetUp() override {
        TempDirTest::SetUp();
        folder = Path("runs");
    }

    std::string folder;
};

// With one old-format file in the folder, that file is offered. Once a later one exists the count
// stays at 1 and the value read back is "2", so the earlier run has dropped out. Values are
// compared as text, as they stand in the journal.
TEST_F(JournalReaderTest, AJournalOfTheFirstFormatIsOfferedOnlyWhenNewest) {
    std::filesystem::create_directories(folder);
    Write(folder + "/2025-01-01T00-00-00.000Z.run", "torvex-journal 1\nmode C\nv 1\n");
    EXPECT_THAT(RecoverableRuns(folder), ::testing::SizeIs(1));
    Write(folder + "/2025-01-02T00-00-00.000Z.run", "torvex-journal 1\nmode C\nv 2\n");
    ASSERT_THAT(RecoverableRuns(folder), ::testing::SizeIs(1));
    EXPECT_THAT(RecoverableRun(folder)->Values, ElementsAre("2"));
}

TEST_F(JournalReaderTest, DamagedLinesAreNamedAndTheGoodValuesRestored) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/2026-01-01T00-00-00.000Z.run";
    Write(path, "torvex-journal 2\nmode C\ncount-text 100\nconversion 0\nv 1.5\nv abc\n"
                "v\xff\x01 2\nv 2.5\nv 1e400\nv 3.5\n");
    const RestoredRun restored = RestoreRun(*ReadJournal(path));
    EXPECT_EQ(restored.Run.SampleCount, 3);
    EXPECT_EQ(restored.Run.Samples, (std::vector<double>{0.0, 1.5, 2.5, 3.5}));
    EXPECT_EQ(restored.Run.MeanText, "2.5");
    EXPECT_THAT(restored.Damaged,
                ElementsAre("6 行目: v abc", "7 行目: v\xff%01 2", "9 行目: v 1e400"));
    const std::string notice = DamagedJournalNotice(path, restored);
    EXPECT_THAT(notice, ::testing::HasSubstr(path));
    EXPECT_THAT(notice, ::testing::HasSubstr("6 行目: v abc"));
    EXPECT_THAT(notice, ::testing::HasSubstr("3 個を復元しました"));
}

TEST_F(JournalReaderTest, PruningRemovesTheOldestByAgeAndTotalSizeButKeepsTheNewestAndRunning) {
    std::filesystem::create_directories(folder);
    const auto now = std::chrono::system_clock::now();
    const auto make = [&](const std::string& name, int ageDays, size_t bytes) {
        const std::string path = folder + "/" + name;
        Write(path, "torvex-journal 1\n" + std::string(bytes, 'x'));
        const auto when = std::chrono::system_clock::to_time_t(now) - int64_t{ageDays} * 86400;
        const timespec times[2] = {{when, 0}, {when, 0}};
        // Writing the file stamped it with the present time, so its age has to be set afterwards.
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    };
    // The first line adds 17 bytes to each size. After the 400-day-old file goes, the journals
    // total 317 + 617 + 317 + 117 = 1368, over the limit of 1000; dropping the 617-byte one leaves
    // 751.
    make("2020-01-01T00-00-00.000Z.run", 400, 100); // too old
    make("2025-01-01T00-00-00.000Z.run", 300, 600); // beyond the size limit
    make("2025-06-01T00-00-00.000Z.run", 200, 300);
    const std::string running = make("2025-07-01T00-00-00.000Z.run", 500, 100);
    make("2026-01-01T00-00-00.000Z.run", 1, 300);
    make("notes.txt", 900, 10);
    BackgroundAppender holder;
    int error = 0;
    // This file is 500 days old, past the limit of 365, and stays only because the appender holds
    // it open during the pruning.
    ASSERT_TRUE(holder.OpenExisting(running, error));

    EXPECT_EQ(PruneJournals(folder, {365, 1000}, now), 2);
    EXPECT_THAT(Entries(), ElementsAre("runs"));
    // Directory iteration has no fixed order; the set sorts the names for the comparison.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    EXPECT_THAT(left, ElementsAre("2025-06-01T00-00-00.000Z.run", "2025-07-01T00-00-00.000Z.run",
                                  "2026-01-01T00-00-00.000Z.run", "notes.txt"));
    // The newest stays even when it alone is over the limit.
    holder.Finish();
    EXPECT_EQ(PruneJournals(folder, {0, 1}, now + std::chrono::hours(48)), 1);
}

// All five files are about 400 days old by the given clock and so beyond the limits. The three
// older runs marked as saved, ended and closed, or superseded go. The unmarked one stays because
// it can still be offered back, and the closed one because it is the newest. JournalFiles lists
// the newest first.
TEST_F(JournalReaderTest, PruningNeverRemovesARunOfferedBackWhateverTheLimitsAndTheClock) {
    std::filesystem::create_directories(folder);
    const std::string head = "torvex-journal 2\nmode C\nv 1\n";
    Write(folder + "/2025-01-01T00-00-00.000Z.run", head);                       // crashed
    Write(folder + "/2025-01-02T00-00-00.000Z.run", head + "saved /a.csv\n");    // saved
    Write(folder + "/2025-01-03T00-00-00.000Z.run", head + "end fin\nclosed\n"); // declined
    Write(folder + "/2025-01-04T00-00-00.000Z.run", head + "superseded\n");      // replaced
    Write(folder + "/2025-01-05T00-00-00.000Z.run", head + "closed\n");          // newest
    const auto farAhead = std::chrono::system_clock::now() + std::chrono::hours(24 * 400);
    EXPECT_EQ(PruneJournals(folder, {1, 1}, farAhead), 3);
    EXPECT_THAT(JournalFiles(folder), ElementsAre(folder + "/2025-01-05T00-00-00.000Z.run",
                                                  folder + "/2025-01-01T00-00-00.000Z.run"));
}

} // namespace
