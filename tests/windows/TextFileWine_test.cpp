// The text files of the Windows build under Wine (TextFileWin32Probe.cpp): Wine's file calls on
// a Linux folder, not NTFS. What fails and what the operator is told, beside what the Linux
// build tells for the same case; names up to the longest the folder takes; a save killed by
// TerminateProcess before each of its name changes, and the next save into the folder; a save
// whose way back fails too. Only real Windows can show NTFS's own rules: names of 255 UTF-16
// units (Wine on Linux takes 255 bytes of UTF-8), paths longer than MAX_PATH, ReplaceFileW's
// own steps (Wine moves the target aside, Windows does not), and a kill inside one system call.
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"
#include "tests/windows/WineProgram.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace wine_program;

class TextFileWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WineAndMingwInstalled())
            GTEST_SKIP() << "Wine or mingw-w64 is not installed (scripts/install-deps --windows)";
        ASSERT_TRUE(fs::exists(Exe())) << "the Windows build is missing: make windows";
        ASSERT_TRUE(PreparePrefix());
        char windowsDir[] = "/tmp/torvex-wine-files-XXXXXX";
        char linuxDir[] = "/tmp/torvex-linux-files-XXXXXX";
        ASSERT_NE(::mkdtemp(windowsDir), nullptr);
        ASSERT_NE(::mkdtemp(linuxDir), nullptr);
        dir_ = windowsDir;
        linuxDir_ = linuxDir;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty())
            fs::remove_all(dir_, ignored);
        if (!linuxDir_.empty())
            fs::remove_all(linuxDir_, ignored);
    }

    static std::string Exe() {
        return std::string(TORVEX_WINDOWS_BUILD) + "/textfile_win32_probe.exe";
    }

    // The probe's rows for `mode` on the folder.
    std::vector<std::vector<std::string>> Probe(const std::string& mode) {
        const Outcome outcome =
            RunUnderWine({Wine(), Exe(), mode, WindowsPath(dir_)},
                         std::string(TORVEX_WINDOWS_BUILD) + "/textfile-" + mode);
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        std::cout << outcome.out;
        return Rows(outcome.out);
    }

    // The Linux build's code and text for the same case, the folder written as <dir> and its
    // separators as Windows writes them.
    std::vector<std::string> Linux(const std::function<void(const std::string&)>& action) {
        try {
            action(linuxDir_ + "/");
        } catch (const EInOutError& error) {
            std::string text = InOutErrorText(error);
            for (size_t at; (at = text.find(linuxDir_)) != std::string::npos;)
                text.replace(at, linuxDir_.size(), "<dir>");
            // The separators of each path, which ends at a blank.
            for (size_t at = text.find("<dir>"); at != std::string::npos;
                 at = text.find("<dir>", at + 1))
                for (size_t i = at; i < text.size() && text[i] != ' '; ++i)
                    if (text[i] == '/')
                        text[i] = '\\';
            for (size_t at; (at = text.find('\n')) != std::string::npos;)
                text.replace(at, 1, " | ");
            return {std::to_string(error.ErrorCode()), text};
        }
        return {"0", ""};
    }

    std::string dir_;
    std::string linuxDir_;
};

void SaveOne(const std::string& name, const std::string& line = "new") {
    TextFileWriter file(name);
    file.WriteLine(line);
    file.Commit();
}

// Each failure leaves the folder as it was and tells the operator what the Linux build tells
// for the same case; the cases Linux does not have (a file another program holds) tell why.
TEST_F(TextFileWine, FailuresTellWhatTheLinuxBuildTells) {
    std::ofstream(linuxDir_ + "/plain") << "x";
    fs::create_directory(linuxDir_ + "/folder");
    fs::create_directory(linuxDir_ + "/sub");
    std::ofstream(linuxDir_ + "/a.csv") << "old";
    fs::create_symlink("a.csv", linuxDir_ + "/A.CSV"); // Linux's two names of one file
    const std::string denied = "ファイルへのアクセスが拒否されました.";
    std::map<std::string, std::vector<std::string>> expected = {
        {"missing folder", Linux([](const std::string& d) { SaveOne(d + "missing/a.csv"); })},
        {"file for a folder", Linux([](const std::string& d) { SaveOne(d + "plain/a.csv"); })},
        {"name is a folder", Linux([](const std::string& d) { SaveOne(d + "folder"); })},
        {"name ends in a separator", Linux([](const std::string& d) { SaveOne(d + "sub/"); })},
        {"empty name", Linux([](const std::string&) { SaveOne(""); })},
        {"not in code page 932", Linux([](const std::string& d) { SaveOne(d + "a.csv", "1€"); })},
        {"two names of one file", Linux([](const std::string& d) {
             TextFileWriter first(d + "a.csv");
             TextFileWriter second(d + "A.CSV");
             CommitTogether(first, second);
         })},
        // As TextFile_test's ordinary user gets it on Linux (root may write anything there).
        {"read-only file", {"5", denied}},
        // Linux has no share modes: these are Windows' own.
        {"in use, others may read",
         {"5", denied + " | <dir>\\held.csv はほかのプログラムが使用中です"}},
        {"in use, not to be renamed",
         {"5", denied + " | <dir>\\held.csv はほかのプログラムが使用中です"}},
        {"in use, shared for everything", {"0", ""}},
    };
    // None of the Linux cases may pass by saying nothing.
    for (const auto& [what, row] : expected)
        if (what.rfind("in use", 0) != 0) {
            EXPECT_NE(row[0], "0") << what;
        }

    size_t seen = 0;
    for (const auto& row : Probe("failures")) {
        if (row[0] == "held.csv after") {
            EXPECT_EQ(row[1], "new\r | "); // the save that the share mode allowed
            continue;
        }
        if (row[0] == "shown.csv hidden") {
            EXPECT_EQ(row[1], "0"); // a result file is not hidden as its temporary was
            continue;
        }
        ASSERT_EQ(row.size(), 4u);
        SCOPED_TRACE(row[0]);
        ASSERT_EQ(expected.count(row[0]), 1u);
        EXPECT_EQ((std::vector<std::string>{row[1], row[2]}), expected[row[0]]);
        EXPECT_EQ(row[3], "kept"); // the folder's files and the earlier file as they were
        ++seen;
    }
    EXPECT_EQ(seen, expected.size());
}

// Every name up to the longest the folder takes is saved and replaced as a pair, and leaves no
// temporary; one longer fails and leaves nothing (on Linux's file systems: 255 bytes of UTF-8).
TEST_F(TextFileWine, NamesUpToTheLongestLeaveNoTemporary) {
    const auto rows = Probe("long");
    ASSERT_EQ(rows.size(), 54u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        SCOPED_TRACE("name of " + row[0] + " bytes");
        if (std::stoi(row[0]) <= 255) {
            EXPECT_EQ(row[1], "0") << row[2];
            EXPECT_EQ(row[3], "pair");
        } else {
            EXPECT_NE(row[1], "0");
            EXPECT_EQ(row[3], "-");
        }
    }
}

// A save of b.csv / b.std killed before each of its name changes in turn, on a file system
// with hard links and on one without, over an earlier pair and into an empty folder: the next
// save into the folder finds the earlier pair (or none) or the new pair, never one of each,
// and no temporary stays. The kills begin before the first change and go on until the save
// completes; the table is in the test's output.
TEST_F(TextFileWine, ASaveKilledAtAnyStepLeavesOnePairForTheNextSave) {
    std::map<std::string, std::vector<std::vector<std::string>>> series;
    for (const auto& row : Probe("kills")) {
        ASSERT_EQ(row.size(), 7u) << "a bad row: " << row.back();
        series[row[0] + row[1]].push_back(row);
    }
    ASSERT_EQ(series.size(), 4u);
    for (const auto& [kind, rows] : series) {
        SCOPED_TRACE("hard links, existed: " + kind);
        const bool existed = kind[1] == '1';
        const std::string earlier = existed ? "old" : "none";
        ASSERT_GE(rows.size(), 3u);
        bool replaced = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            SCOPED_TRACE("killed before name change " + row[2]);
            EXPECT_EQ(row[2], std::to_string(i + 1));
            EXPECT_EQ(row[3], i + 1 == rows.size() ? "completed" : "killed");
            EXPECT_TRUE(row[4] == "new" || (row[4] == earlier && !replaced)) << row[4];
            replaced = replaced || row[4] == "new";
            EXPECT_EQ(row[5], "0");
            EXPECT_EQ(row[6], row[4] == "none" ? "other.csv" : "b.csv,b.std,other.csv");
        }
        // A kill at the very first change keeps the earlier pair.
        EXPECT_EQ(rows.front()[4], earlier);
    }
}

// A save of another process that is still going on, held before each of its name changes in
// turn while this process saves into the same folder: its temporaries stay as they are (its
// process runs), and it completes with the new pair once it goes on.
TEST_F(TextFileWine, ASaveStillGoingOnInAnotherProcessIsLeftAlone) {
    const auto rows = Probe("in-progress");
    ASSERT_GE(rows.size(), 9u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 6u);
        SCOPED_TRACE("held before name change " + row[0]);
        EXPECT_EQ(row[1], i + 1 == rows.size() ? "done" : "going on");
        EXPECT_EQ(row[2], "1");
        EXPECT_EQ(row[3], "0");
        EXPECT_EQ(row[4], "new");
        EXPECT_EQ(row[5], "0");
    }
}

// The statistics file cannot take its name: the earlier data file comes back (or the new one
// goes); when even that fails, the names stay and the next save into the folder puts the
// earlier pair back.
TEST_F(TextFileWine, WhenEvenTheWayBackFailsTheNextSavePutsTheEarlierPairBack) {
    const auto rows = Probe("way-back");
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 8u);
        SCOPED_TRACE("data existed " + row[0] + ", way back fails " + row[1]);
        const std::string earlier = row[0] == "1" ? "old data/old stats" : "(none)/old stats";
        EXPECT_EQ(row[2], "1117");
        EXPECT_EQ(row[3], "I/O エラー (1117)");
        if (row[0] == "1" && row[1] == "1") {
            EXPECT_NE(row[4], earlier); // the new data file stayed in place for now
            EXPECT_NE(row[5], "0");
        } else {
            EXPECT_EQ(row[4], earlier);
            EXPECT_EQ(row[5], "0");
        }
        EXPECT_EQ(row[6], earlier);
        EXPECT_EQ(row[7], "0");
    }
}

} // namespace
