/*
 * Saves a run into a real temporary folder and judges the result by the bytes and the folder
 * listing left on disk. A typical test picks a mode, calls SaveData with a name variable that the
 * call may change, then checks the data file, its statistics file and DataSaved together, because
 * a failed save must leave the old files and the flag as they were. The check made before a run is
 * held to the same errors as the save. The decimal separator and the replaced system calls outlive
 * the call that sets them, so the tests that change them put them back before checking files.
 */
#include "ResultFilesFixture.h"
#include "measurement/NumText.h"
#include "measurement/ResultFiles.h"
#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "tests/support/OrdinaryUser.h"

#include <functional>
#include <sys/stat.h>

namespace {

using ResultFilesTest = ResultFilesFixture;

// Row n holds n times the step and Samples[n]; Samples[0], 0.0 in the fixture, is never written.
// With speed "0" x is a time in μｓ, so the interval 5 of the millisecond mode gives a step of 5000
// and the third row stands at 15000. With the other speed texts x is a distance in μｍ.
TEST_F(ResultFilesTest, WorkedRowsByteForByte) {
    struct Case {
        bool microsecond;
        const char* speed;
        std::string expected;
    };
    const Case cases[] = {
        {true, "0", std::string(kMicroSecond) + " , Value\r\n10,1.5\r\n20,2\r\n30,2.25\r\n"},
        {false, "0",
         std::string(kMicroSecond) + " , Value\r\n5000,1.5\r\n10000,2\r\n15000,2.25\r\n"},
        {false, "0.1", std::string(kMicroMetre) + " , Value\r\n5,1.5\r\n10,2\r\n15,2.25\r\n"},
        // A zero that is not exactly "0" is a table speed of 0: the unit is μｍ and every x 0.
        {false, "0.0", std::string(kMicroMetre) + " , Value\r\n0,1.5\r\n0,2\r\n0,2.25\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        // Both helpers start again from default settings, so nothing of the microsecond case
        // carries over into the millisecond cases.
        c.microsecond ? MicrosecondMode(c.speed) : MillisecondMode(c.speed);
        std::string name = Path("run1.csv");
        // The save of the previous case left this true; without the reset the check below could
        // pass without the save setting it.
        run.DataSaved = false;
        SaveData(name, run, settings, window);
        EXPECT_EQ(Read(Path("run1.csv")), c.expected);
        EXPECT_EQ(Read(Path("run1.std")), std::string(kMeanLabel) + "1.91666666666667\r\n" +
                                              kStdDevLabel + "0.311804782231162\r\n");
        EXPECT_TRUE(run.DataSaved);
        EXPECT_EQ(Entries(), (std::set<std::string>{"run1.csv", "run1.std"}));
    }
}

// The title needs an exact match: "濃度" gives density, but with a trailing space it gives the unit
// alone, without even the comma. The unit depends on the speed only.
TEST_F(ResultFilesTest, HeaderTitleFollowsTheConversionBox) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"0", "無変換", "μｓ , Value"},
        {"0", "濃度", "μｓ , density"},
        {"0.1", "電圧", "μｍ , voltage"},
        {"0.1", "濃度 ", "μｍ"},
        {"0", "", "μｓ"},
    };
    for (const auto& [speed, conversion, header] : cases)
        EXPECT_EQ(DataFileHeader({5, false, speed, conversion}), header) << conversion;
}

TEST_F(ResultFilesTest, RowsAreLimitedToTheSamplesPresent) {
    MillisecondMode("0.1");
    // Samples has four elements and index 0 is not a row, so a count of 7 still gives three rows.
    // A count of 0 or -1 gives the header alone.
    const std::pair<int32_t, std::string> cases[] = {
        {0, ""}, {2, "5,1.5\r\n10,2\r\n"}, {7, "5,1.5\r\n10,2\r\n15,2.25\r\n"}, {-1, ""}};
    for (const auto& [count, rows] : cases) {
        run.SampleCount = count;
        std::string name = Path("run1.csv");
        SaveData(name, run, settings, window);
        EXPECT_EQ(Read(Path("run1.csv")), std::string(kMicroMetre) + " , Value\r\n" + rows)
            << count;
    }
    // With an empty vector not even index 0 exists, so a count of 3 must not lead to any element
    // being read.
    run.Samples.clear();
    run.SampleCount = 3;
    std::string name = Path("run1.csv");
    SaveData(name, run, settings, window);
    EXPECT_EQ(Read(Path("run1.csv")), std::string(kMicroMetre) + " , Value\r\n");
}

TEST_F(ResultFilesTest, DialogNameBecomesTheCsvNameOnlyAfterASave) {
    MillisecondMode("0");
    std::string name = Path("run1");
    SaveData(name, run, settings, window);
    // The data went to the name as given, run1, while the caller's variable now carries the
    // extension.
    EXPECT_EQ(name, Path("run1.csv"));
    EXPECT_EQ(Entries(), (std::set<std::string>{"run1", "run1.std"}));
}

TEST_F(ResultFilesTest, RegionalCommaStillWritesPoints) {
    // From here numbers are read and shown with a comma, yet the files must keep points: in a data
    // row the comma already separates x from the value.
    SetDecimalSeparator(',');
    MicrosecondMode("0,1"); // the pitch 0,1 μm as the window shows it
    run.MeanText = "1,91666666666667";
    run.StdDevText = "0,311804782231162";
    // The small negative value also pins the exponent form, written as -2.5E-7.
    run.Samples = {0.0, 1.5, -2.5e-7, 2.25};
    std::string name = Path("run1.csv");
    try {
        SaveData(name, run, settings, window);
    } catch (...) {
        // The separator must be restored on the failing path too, or later tests would run with
        // the comma.
        SetDecimalSeparator('.');
        throw;
    }
    SetDecimalSeparator('.');
    EXPECT_EQ(Read(Path("run1.csv")),
              std::string(kMicroMetre) + " , Value\r\n0.1,1.5\r\n0.2,-2.5E-7\r\n0.3,2.25\r\n");
    EXPECT_EQ(Read(Path("run1.std")), std::string(kMeanLabel) + "1.91666666666667\r\n" +
                                          kStdDevLabel + "0.311804782231162\r\n");
}

TEST_F(ResultFilesTest, SpeedThatIsNoNumberWritesNothing) {
    MillisecondMode("abc");
    Write(Path("run1.csv"), "old");
    std::string name = Path("run1.csv");
    EXPECT_THROW(SaveData(name, run, settings, window), EConvertError);
    EXPECT_EQ(Read(Path("run1.csv")), "old");
    // The failed conversion leaves neither a statistics file nor a working file behind.
    EXPECT_EQ(Entries(), std::set<std::string>{"run1.csv"});
    EXPECT_EQ(name, Path("run1.csv"));
    EXPECT_FALSE(run.DataSaved);
}

// The statistics file takes the data file's name with the extension .std, so a data name ending in
// .std would make both files one.
TEST_F(ResultFilesTest, StdDataNameIsAccessDeniedAndWritesNothing) {
    MillisecondMode("0");
    std::string name = Path("run1.std");
    try {
        SaveData(name, run, settings, window);
        FAIL() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), 5);
        EXPECT_EQ(error.Message(), "ファイルへのアクセスが拒否されました");
    }
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(run.DataSaved);
}

// A folder where the statistics file belongs fails its commit after the data file's.
TEST_F(ResultFilesTest, FailedSaveLeavesTheExistingDataFileAsItWas) {
    MillisecondMode("0");
    Write(Path("run1.csv"), "old");
    std::filesystem::create_directory(Path("run1.std"));
    std::string name = Path("run1.csv");
    EXPECT_THROW(SaveData(name, run, settings, window), EInOutError);
    EXPECT_EQ(Read(Path("run1.csv")), "old");
    // The folder made above and the old data file are the only entries, so undoing the save leaves
    // no temporary or backup file.
    EXPECT_EQ(Entries(), (std::set<std::string>{"run1.csv", "run1.std"}));
    EXPECT_FALSE(run.DataSaved);
}

// The check before a run answers as the save would, names the file that would fail and
// writes nothing.
TEST_F(ResultFilesTest, CheckSaveTargetsNamesTheFileThatWouldFail) {
    std::filesystem::create_directory(Path("folder.std"));
    // The target is relative to the link's own folder and does not exist yet, so writing link.csv
    // would create link.std. The check has to follow a dangling link to notice that both names
    // mean one file.
    std::filesystem::create_symlink("link.std", Path("link.csv"));
    Write(Path("kept.csv"), "old");
    Write(Path("kept.std"), "old");
    struct Row {
        const char* data;
        // 0 stands for no exception.
        int code;
        const char* failed;
        std::string reason; // the second line, below the fixed message
    };
    const Row rows[] = {
        {"fresh.csv", 0, "", ""},
        {"kept.csv", 0, "", ""},
        {"missing/run.csv", 3, "missing/run.csv",
         "フォルダー " + Path("missing") + " がありません"},
        {"kept.csv/run.csv", 3, "kept.csv/run.csv",
         Path("kept.csv") + " はフォルダーではありません"},
        {"run.std", 5, "run.std",
         "データファイルの名前が .std で終わり、統計ファイルと同じ名前になります"},
        {"link.csv", 5, "link.csv",
         "統計ファイル " + Path("link.std") + " はデータファイルと同じファイルです"},
        {"folder.csv", 5, "folder.std", Path("folder.std") + " はフォルダーです"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        // Declared anew for each row, so a name left by an earlier failure cannot show up in a row
        // that passes.
        std::string failed;
        int code = 0;
        std::string reason;
        try {
            CheckSaveTargets(Path(row.data), &failed);
        } catch (const EInOutError& error) {
            code = error.ErrorCode();
            reason = error.Reason();
        }
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(failed, *row.failed ? Path(row.failed) : "");
        EXPECT_EQ(reason, row.reason);
    }
    // fresh.csv passed the check but is absent here: the check leaves no trial file.
    EXPECT_EQ(Entries(), (std::set<std::string>{"folder.std", "link.csv", "kept.csv", "kept.std"}));
    EXPECT_EQ(Read(Path("kept.csv")), "old");
}

// Without the code page 932 converter no result file can be written: the check before a run
// says so, naming the converter, and so does a save; nothing is written.
TEST_F(ResultFilesTest, MissingCodePage932ConverterIsNamedBeforeTheRun) {
    // Installed by address, so this object must stay alive until the pointer is reset to nullptr
    // below.
    TextFileSystemCalls calls;
    calls.noCodePage932Converter = true;
    SetTextFileSystemCalls(&calls);
    const auto reasonOf = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const EInOutError& error) {
            return error.Reason();
        }
        // An action that succeeds gives this text, which contains neither converter name and so
        // fails the checks below.
        return std::string("no error");
    };
    std::string failed;
    const std::string checked = reasonOf([&] { CheckSaveTargets(Path("run1.csv"), &failed); });
    std::string name = Path("run1.csv");
    MillisecondMode("0");
    const std::string saved = reasonOf([&] { SaveData(name, run, settings, window); });
    SetTextFileSystemCalls(nullptr);
    EXPECT_NE(checked.find("変換器 CP932"), std::string::npos) << checked;
    EXPECT_NE(checked.find("gconv"), std::string::npos) << checked;
    EXPECT_EQ(failed, Path("run1.csv"));
    // The operator reads the same reason whether the check or the save finds the fault.
    EXPECT_EQ(saved, checked);
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(run.DataSaved);
}

// As an ordinary user: a write-protected statistics file fails the save with access denied
// before anything is replaced.
TEST_F(ResultFilesTest, WriteProtectedStatisticsFileKeepsTheOldPair) {
    MillisecondMode("0");
    // Replacing a file needs write permission on its folder, so the ordinary user gets the folder
    // and both files. The mode 0444 is then the only obstacle left.
    ASSERT_EQ(::chown(dir.c_str(), ordinary_user::Uid(), ordinary_user::Gid()), 0);
    for (const char* name : {"run1.csv", "run1.std"}) {
        Write(Path(name), "old");
        ASSERT_EQ(::chown(Path(name).c_str(), ordinary_user::Uid(), ordinary_user::Gid()), 0);
    }
    // POSIX lets a rename replace a read-only file when the folder is writable, so the error 5
    // expected below has to come from looking at the file's own permission.
    ASSERT_EQ(::chmod(Path("run1.std").c_str(), 0444), 0);
    // The save runs as the ordinary user because root is not held back by mode bits.
    const int code = ordinary_user::Run([&] {
        std::string name = Path("run1.csv");
        try {
            SaveData(name, run, settings, window);
        } catch (const EInOutError& error) {
            return error.ErrorCode();
        }
        return 0;
    });
    EXPECT_EQ(code, 5);
    EXPECT_EQ(Read(Path("run1.csv")), "old");
    EXPECT_EQ(Read(Path("run1.std")), "old");
    EXPECT_EQ(Entries(), (std::set<std::string>{"run1.csv", "run1.std"}));
}

TEST_F(ResultFilesTest, ProgressReportsAndCannotChangeWhatIsWritten) {
    MillisecondMode("0");
    // 4501 elements give 4500 rows, since index 0 is not written.
    run.Samples.assign(4501, 1.0);
    run.SampleCount = 4500;
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::string name = Path("run1.csv");
    // A run that ends while the save pumps events replaces the samples with new, unsaved ones.
    SaveData(name, run, settings, window, [&](int32_t done, int32_t total) {
        // The total stays 4500 in the second call although SampleCount is 2 by then, so the save
        // must work on the samples and count it started with.
        calls.emplace_back(done, total);
        run.Samples.assign(3, 7.0);
        run.SampleCount = 2;
    });
    // Progress comes after every 2000 rows; the remaining 500 bring no closing call.
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{2000, 4500}, {4000, 4500}}));
    const std::string data = Read(Path("run1.csv"));
    // One header line and 4500 rows.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 4501);
    // Row 900 has x = 900 × 5000 = 4500000 and the original value 1.
    EXPECT_NE(data.find("\r\n4500000,1\r\n"), std::string::npos);
    // The file holds the earlier samples, so the run now in memory must still count as unsaved.
    EXPECT_FALSE(run.DataSaved);
}

} // namespace
