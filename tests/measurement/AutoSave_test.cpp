/*
 * Checks how a finished run gets its file name and is saved: a pattern is filled in, the result is
 * made fit for a file name, and a number is added when that name is taken. The text steps are
 * checked by tables of input and expected output. The fixture tests work in a real temporary
 * folder, where the files left by one step decide the name expected in the next, so their order
 * matters.
 */
#include "measurement/AutoSave.h"
#include "platform/Exceptions.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDirTest.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// 2027-01-02 03:04:05 local time.
std::chrono::system_clock::time_point LocalTime() {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 127 and 0 mean January 2027.
    local.tm_year = 127;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    // A negative value lets mktime work out whether summer time applies; a fixed one could shift
    // the hour in some time zones.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST(NamePattern, FillsEveryFieldAndLeavesTheRestAsWritten) {
    const NameFields fields{LocalTime(), "試料 A", 100, "L"};
    struct Row {
        const char* pattern;
        const char* expanded;
    };
    // Doubled braces give literal ones, while an unknown field, an unclosed one and stray braces
    // stay as written.
    const Row rows[] = {
        {kDefaultNamePattern, "20270102_030405_試料 A"},
        {"{mode}-{count}", "us-100"},
        {"{{note}} {note}", "{note} 試料 A"},
        {"{unknown}_{date", "{unknown}_{date"},
        {"", ""},
        {"}{", "}{"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExpandNamePattern(row.pattern, fields), row.expanded) << row.pattern;
    EXPECT_EQ(ExpandNamePattern("{mode}", {LocalTime(), "", 0, "C"}), "ms");
}

TEST(NamePattern, MakesEveryNameSafeOnAnyDisk) {
    struct Row {
        std::string name;
        std::string safe;
    };
    // The limit is 200 bytes, not characters: 199 letters and a three-byte "あ" make 202, and
    // cutting at 200 would split the "あ", so it goes entirely.
    const Row rows[] = {
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"line\nbreak\ttab\x7F", "line_break_tab"},
        {"20270102_030405_", "20270102_030405"}, // an empty note leaves no "_" behind
        {"..", "run"},
        {"", "run"},
        {" -_.name._- ", "name"},
        {"濃度 50%", "濃度 50%"},
        {std::string(199, 'a') + "あ", std::string(199, 'a')}, // never half a character
        {std::string(250, 'b'), std::string(200, 'b')},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SafeFileName(row.name), row.safe) << row.name;
}

class AutoSaveTest : public TempDirTest {};

TEST_F(AutoSaveTest, NeverTakesANameThatIsThereAlready) {
    const std::string folder = dir.string();
    EXPECT_EQ(UniqueDataFileName(folder, "run"), Path("run.csv"));
    Write(Path("run.csv"), "x");
    EXPECT_EQ(UniqueDataFileName(folder, "run"), Path("run_2.csv"));
    Write(Path("run_2.std"), "x"); // a statistics file alone holds its name too
    // The trailing slash must not show up doubled in the returned path.
    EXPECT_EQ(UniqueDataFileName(folder + "/", "run"), Path("run_3.csv"));
    // A directory occupies a name just as a file does.
    std::filesystem::create_directory(Path("run_3.csv"));
    EXPECT_EQ(UniqueDataFileName(folder, "run"), Path("run_4.csv"));
}

TEST_F(AutoSaveTest, SavesBothFilesUnderTheNextFreeNameAndKeepsWhatWasThere) {
    RunState run;
    // Readings start at index 1; the leading 0 is a placeholder, which is why SampleCount is 3 for
    // four elements and the saved rows begin with 1.5.
    run.Samples = {0, 1.5, 2, 2.25};
    run.SampleCount = 3;
    run.MeanText = "1.91666666666667";
    run.StdDevText = "0.311804782231162";
    run.DataSaved = false;
    run.NoRunYet = false;
    SamplingSettings settings;
    const SaveWindowValues window;
    const AutoSaveTarget target{Path("new/folder"), "{note}_{count}"};
    const NameFields fields{LocalTime(), "S/1", 3, "C"};

    const SavedFiles first = AutoSaveRun(target, fields, run, settings, window);
    // The slash in the note "S/1" becomes "_" and so opens no further folder.
    EXPECT_EQ(first.DataFile, Path("new/folder/S_1_3.csv"));
    EXPECT_EQ(first.StatisticsFile, Path("new/folder/S_1_3.std"));
    EXPECT_TRUE(run.DataSaved);
    const std::string bytes = Read(first.DataFile);
    EXPECT_EQ(bytes.substr(bytes.find('\n') + 1), "5000,1.5\r\n10000,2\r\n15000,2.25\r\n");

    run.DataSaved = false;
    const SavedFiles second = AutoSaveRun(target, fields, run, settings, window);
    EXPECT_EQ(second.DataFile, Path("new/folder/S_1_3_2.csv"));
    EXPECT_EQ(Read(first.DataFile), bytes);
    EXPECT_EQ(Entries(), (std::set<std::string>{"new"}));
}

// As an ordinary user: a folder that cannot be written fails the save, leaving the run unsaved.
TEST_F(AutoSaveTest, AFolderThatCannotBeWrittenFailsAndLeavesTheRunUnsaved) {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const int code = ordinary_user::Run([&] {
        RunState run;
        run.Samples = {0, 1};
        run.SampleCount = 1;
        run.MeanText = "1";
        run.StdDevText = "0";
        run.DataSaved = false;
        int failures = 0;
        // The first folder would have to be created inside the read-only one; the second exists
        // but accepts no new file.
        for (const std::string& folder : {Path("sub"), dir.string()}) {
            try {
                AutoSaveRun({folder, kDefaultNamePattern}, {}, run, SamplingSettings{}, {});
            } catch (const EInOutError& error) {
                failures += error.ErrorCode() == 5 ? 1 : 100;
            }
        }
        // Two expected failures give 2; another error code adds 100 and a run marked saved gives
        // 99, so no wrong outcome can pass for 2.
        return run.DataSaved ? 99 : failures;
    });
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(Entries().empty());
}

} // namespace
