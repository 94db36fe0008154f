#include "TextFileFixture.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using FileReplaceTest = TextFileTest;

// The two files of a save differ only in their last bytes; a name too long for its temporaries'
// names to hold it whole must still give the pair temporaries of their own. Every length up
// to the longest name, plain and Japanese (three bytes a character), created then replaced.
TEST_F(FileReplaceTest, LongNamesOfAPairStillGetTemporariesOfTheirOwn) {
    std::vector<std::string> bases;
    for (size_t length = 224; length <= 251; ++length)
        bases.push_back(std::string(length, 'n'));
    std::string japanese;
    for (int i = 0; i < 76; ++i)
        japanese += "測";
    bases.push_back(japanese);           // 228 bytes: run files of 232 bytes
    bases.push_back(japanese + "定定1"); // 235 bytes
    for (const FileSystemKind& kind : kKinds) {
        Use(kind);
        for (const std::string& base : bases) {
            SCOPED_TRACE(std::string(kind.what) + ": " + std::to_string(base.size()) + " bytes");
            for (int save = 0; save < 2; ++save) {
                TextFileWriter first(Path(base + ".csv"));
                TextFileWriter second(Path(base + ".std"));
                first.WriteLine("data" + std::to_string(save));
                second.WriteLine("stats" + std::to_string(save));
                ASSERT_NO_THROW(CommitTogether(first, second));
                EXPECT_EQ(Read(Path(base + ".csv")), "data" + std::to_string(save) + "\r\n");
                EXPECT_EQ(Read(Path(base + ".std")), "stats" + std::to_string(save) + "\r\n");
                EXPECT_EQ(Entries(), (std::set<std::string>{base + ".csv", base + ".std"}));
            }
            fs::remove(Path(base + ".csv"));
            fs::remove(Path(base + ".std"));
        }
    }
}

TEST_F(FileReplaceTest, CommitTogetherWritesBoth) {
    for (const FileSystemKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Use(kind);
        fs::remove(Path("b.csv"));
        Write(Path("b.std"), "old stats");
        SavePair("data", "stats");
        EXPECT_EQ(Read(Path("b.csv")), "data\r\n");
        EXPECT_EQ(Read(Path("b.std")), "stats\r\n");
        EXPECT_EQ(Entries(), (std::set<std::string>{"b.csv", "b.std"}));
    }
}

// Names that reach one file through a link cannot be the two files of one save.
TEST_F(FileReplaceTest, CommitTogetherRefusesTwoNamesOfOneFile) {
    fs::create_symlink("b.std", Path("b.csv"));
    EXPECT_TRUE(SameTarget(Path("b.csv"), Path("b.std")));
    EXPECT_FALSE(SameTarget(Path("x.csv"), Path("x.std")));
    EXPECT_EQ(ErrorCodeOf([&] { SavePair("data", "stats"); }), 5);
    EXPECT_EQ(Entries(), (std::set<std::string>{"b.csv"}));
}

// The statistics file's rename fails (as a full or failing device would make it) after the
// data file was replaced: the earlier data file comes back on every kind of file system.
TEST_F(FileReplaceTest, CommitTogetherPutsTheFirstBackWhenTheSecondFails) {
    TextFileSystemCalls calls;
    calls.rename = [](const char* from, const char* to) {
        if (std::string_view(from).ends_with(".new") && std::string_view(to).ends_with("/b.std")) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    };
    for (const FileSystemKind& kind : kKinds) {
        for (const bool firstExisted : {true, false}) {
            SCOPED_TRACE(std::string(kind.what) + (firstExisted ? ", data existed" : ""));
            Use(kind, calls);
            fs::remove(Path("b.csv"));
            if (firstExisted)
                Write(Path("b.csv"), "old data");
            Write(Path("b.std"), "old stats");
            EXPECT_EQ(ErrorCodeOf([&] { SavePair("data", "stats"); }), 1117);
            EXPECT_EQ(Read(Path("b.std")), "old stats");
            if (firstExisted) {
                EXPECT_EQ(Read(Path("b.csv")), "old data");
                EXPECT_EQ(Entries(), (std::set<std::string>{"b.csv", "b.std"}));
            } else {
                EXPECT_EQ(Entries(), std::set<std::string>{"b.std"});
            }
        }
    }
}

// The statistics file fails and so does putting the earlier data file back: the hidden names
// stay, and the next save into the folder puts the earlier pair back.
TEST_F(FileReplaceTest, WhenEvenTheWayBackFailsTheNextSavePutsTheEarlierPairBack) {
    TextFileSystemCalls calls;
    calls.rename = [](const char* from, const char* to) {
        const std::string_view source(from);
        const bool statsIn = source.ends_with(".new") && std::string_view(to).ends_with("/b.std");
        const bool dataBack =
            source.find("/.b.csv.torvex-") != std::string_view::npos && source.ends_with(".old");
        if (statsIn || dataBack) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    };
    for (const FileSystemKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Use(kind, calls);
        Write(Path("b.csv"), "old data");
        Write(Path("b.std"), "old stats");
        EXPECT_EQ(ErrorCodeOf([&] { SavePair("data", "stats"); }), 1117);
        EXPECT_FALSE(Temporaries().empty());

        Use(kind);
        TextFileWriter other(Path("other.csv"));
        other.Commit();
        EXPECT_EQ(Read(Path("b.csv")), "old data");
        EXPECT_EQ(Read(Path("b.std")), "old stats");
        EXPECT_TRUE(Temporaries().empty()) << ::testing::PrintToString(Temporaries());
    }
}

// A save killed before any one of its name changes: the next save into the folder must find the
// old pair or the new pair and leave no temporary behind.
TEST_F(FileReplaceTest, SaveKilledAtAnyStepLeavesOnePairAndTheNextSaveLeavesNoTemporary) {
    static int stepToDie = 0;
    static int step = 0;
    TextFileSystemCalls calls;
    calls.beforeNameChange = [] {
        if (++step == stepToDie)
            ::kill(::getpid(), SIGKILL);
    };
    for (const FileSystemKind& kind : kKinds) {
        for (const bool pairExisted : {true, false}) {
            bool completed = false;
            for (stepToDie = 1; !completed && stepToDie < 30; ++stepToDie) {
                SCOPED_TRACE(std::string(kind.what) + (pairExisted ? ", pair existed" : "") +
                             ", killed before name change " + std::to_string(stepToDie));
                fs::remove_all(dir);
                fs::create_directory(dir);
                if (pairExisted) {
                    Write(Path("b.csv"), "old data");
                    Write(Path("b.std"), "old stats");
                }
                const pid_t child = ::fork();
                if (child == 0) {
                    step = 0;
                    Use(kind, calls);
                    SavePair("new data", "new stats");
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                ASSERT_TRUE(completed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));

                // The next save into the folder, of another file.
                Use(kind);
                TextFileWriter other(Path("other.csv"));
                other.Commit();

                const std::string data = Read(Path("b.csv"));
                const std::string stats = Read(Path("b.std"));
                const bool newPair = data == "new data\r\n" && stats == "new stats\r\n";
                const bool oldPair = pairExisted
                                         ? data == "old data" && stats == "old stats"
                                         : !fs::exists(Path("b.csv")) && !fs::exists(Path("b.std"));
                EXPECT_TRUE(newPair || oldPair) << "data '" << data << "', stats '" << stats << "'";
                EXPECT_TRUE(!completed || newPair);
                EXPECT_TRUE(Temporaries().empty()) << ::testing::PrintToString(Temporaries());
                const std::set<std::string> pair{"b.csv", "b.std", "other.csv"};
                EXPECT_EQ(Entries(),
                          newPair || pairExisted ? pair : std::set<std::string>{"other.csv"});
            }
            EXPECT_TRUE(completed);
        }
    }
}

// A save still going on in another process keeps its temporary while others save.
TEST_F(FileReplaceTest, TemporaryOfASaveInProgressIsLeftAlone) {
    for (const FileSystemKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Use(kind);
        int toChild[2], toParent[2];
        ASSERT_EQ(::pipe(toChild), 0);
        ASSERT_EQ(::pipe(toParent), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            TextFileWriter slow(Path("slow.csv"));
            slow.WriteLine("slow");
            slow.Finish();
            char byte = 1;
            [[maybe_unused]] auto n = ::write(toParent[1], &byte, 1);
            n = ::read(toChild[0], &byte, 1);
            slow.Commit();
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
        const auto before = Temporaries();
        TextFileWriter other(Path("other.csv"));
        other.Commit();
        EXPECT_EQ(Temporaries(), before);
        ASSERT_EQ(::write(toChild[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(Read(Path("slow.csv")), "slow\r\n");
        EXPECT_TRUE(Temporaries().empty());
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
            ::close(fd);
    }
}

} // namespace
