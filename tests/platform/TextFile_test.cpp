#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDirTest.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How the file system under test behaves: unnamed temporaries (O_TMPFILE) and hard links
// where it has them, or neither (as on SMB, exFAT or some FUSE file systems).
struct FileSystemKind {
    const char* what;
    bool unnamed;
    bool hardLinks;
};
const FileSystemKind kKinds[] = {
    {"local", true, true},
    {"no unnamed temporaries", false, true},
    {"no unnamed temporaries, no hard links", false, false},
};

int NoHardLinks(const char*, const char*) {
    errno = EPERM;
    return -1;
}

class TextFileTest : public TempDirTest {
protected:
    void TearDown() override {
        SetTextFileSystemCalls(nullptr);
        TempDirTest::TearDown();
    }
    void Use(const FileSystemKind& kind, TextFileSystemCalls calls = {}) {
        calls.noUnnamedTemporaries = !kind.unnamed;
        if (!kind.hardLinks)
            calls.link = NoHardLinks;
        SetTextFileSystemCalls(&calls);
    }
    // Saves the pair b.csv / b.std as the result files are saved.
    void SavePair(const std::string& data, const std::string& stats) {
        TextFileWriter first(Path("b.csv"));
        TextFileWriter second(Path("b.std"));
        first.WriteLine(data);
        second.WriteLine(stats);
        CommitTogether(first, second);
    }
    std::vector<std::string> Temporaries() const { return SaveTemporariesIn(dir.string()); }
};

int ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

TEST_F(TextFileTest, WritesCodePage932WithCrLfAndNoByteOrderMark) {
    TextFileWriter file(Path("a.csv"));
    file.WriteLine("μｓ , Value");
    file.WriteLine("平 均 値 1.5");
    file.WriteLine("");
    file.WriteLine("\\~");
    file.Commit();
    EXPECT_EQ(Read(Path("a.csv")), "\x83\xCA\x82\x93 , Value\r\n"
                                   "\x95\xBD\x20\x8B\xCF\x20\x92\x6C\x20"
                                   "1.5\r\n"
                                   "\r\n"
                                   "\\~\r\n");
    EXPECT_EQ(Entries(), std::set<std::string>{"a.csv"});
}

TEST_F(TextFileTest, NothingIsVisibleBeforeCommitAndNothingStaysWithoutIt) {
    Write(Path("a.csv"), "old");
    {
        TextFileWriter file(Path("a.csv"));
        file.WriteLine("new");
        file.Finish();
        EXPECT_EQ(Read(Path("a.csv")), "old");
    }
    EXPECT_EQ(Read(Path("a.csv")), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"a.csv"});
}

TEST_F(TextFileTest, UnconvertibleCharacterFailsAndWritesNothing) {
    Write(Path("a.csv"), "old");
    EXPECT_EQ(ErrorCodeOf([&] {
                  TextFileWriter file(Path("a.csv"));
                  file.WriteLine("1€");
                  file.Commit();
              }),
              EILSEQ);
    EXPECT_EQ(Read(Path("a.csv")), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"a.csv"});
}

// Creating in a folder that does not exist is "path not found" (3), as on the original.
TEST_F(TextFileTest, BadNamesRaiseTheirCodes) {
    Write(Path("plain"), "x");
    fs::create_directory(Path("folder"));
    fs::create_directory_symlink(Path("folder"), Path("to-folder"));
    fs::create_symlink("loop", Path("loop"));
    const std::pair<std::string, int> rows[] = {
        {Path("plain/a.csv"), 3},
        {Path("missing/a.csv"), 3},
        {"", 2},
        {Path("sub/"), 5},
        {Path("folder"), 5},
        {Path("to-folder"), 5},
        {Path("loop"), InOutErrorCode(ELOOP)},
    };
    for (const FileSystemKind& kind : kKinds) {
        Use(kind);
        for (const auto& [name, code] : rows) {
            SCOPED_TRACE(std::string(kind.what) + ": " + name);
            // A copy: clang 14 cannot capture a structured binding in a lambda.
            const std::string target = name;
            EXPECT_EQ(ErrorCodeOf([&] {
                          TextFileWriter file(target);
                          file.Commit();
                      }),
                      code);
        }
    }
    EXPECT_EQ(Entries(), (std::set<std::string>{"plain", "folder", "to-folder", "loop"}));
    EXPECT_TRUE(fs::is_symlink(Path("to-folder")));
}

TEST_F(TextFileTest, LongestNameStillHasRoomForItsTemporaries) {
    const std::string name = std::string(251, 'n') + ".csv";
    for (const FileSystemKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Use(kind);
        for (int save = 0; save < 2; ++save) { // created, then replaced
            TextFileWriter file(Path(name));
            file.WriteLine("1");
            file.Commit();
            EXPECT_EQ(Entries(), std::set<std::string>{name});
        }
    }
}

TEST_F(TextFileTest, FullDiskKeepsTheExistingFile) {
    Write(Path("a.csv"), "old");
    TextFileSystemCalls calls;
    calls.write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    SetTextFileSystemCalls(&calls);
    EXPECT_EQ(ErrorCodeOf([&] {
                  TextFileWriter file(Path("a.csv"));
                  file.WriteLine("new");
                  file.Commit();
              }),
              101);
    EXPECT_EQ(Read(Path("a.csv")), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"a.csv"});
}

TEST_F(TextFileTest, ShortAndInterruptedWritesStillWriteEverything) {
    static int calls = 0;
    calls = 0;
    TextFileSystemCalls system;
    system.write = [](int fd, const void* data, size_t size) -> ssize_t {
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size < 3 ? size : 3);
    };
    SetTextFileSystemCalls(&system);
    TextFileWriter file(Path("a.csv"));
    file.WriteLine("12345,678");
    file.Commit();
    EXPECT_EQ(Read(Path("a.csv")), "12345,678\r\n");
}

TEST_F(TextFileTest, ReplacedFileKeepsItsPermissions) {
    Write(Path("a.csv"), "old");
    fs::permissions(Path("a.csv"), fs::perms::owner_read | fs::perms::owner_write);
    TextFileWriter file(Path("a.csv"));
    file.WriteLine("new");
    file.Commit();
    EXPECT_EQ(fs::status(Path("a.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A link counts as what it reaches: a link to a file exists for the overwrite question.
TEST_F(TextFileTest, FileExistsOnlyForFilesAlsoThroughLinks) {
    Write(Path("a.csv"), "");
    fs::create_directory(Path("folder"));
    fs::create_symlink("a.csv", Path("to-file"));
    fs::create_symlink("missing.csv", Path("dangling"));
    fs::create_directory_symlink("folder", Path("to-folder"));
    for (const char* name : {"a.csv", "to-file"}) {
        EXPECT_TRUE(FileExists(Path(name))) << name;
        EXPECT_FALSE(DirectoryExists(Path(name))) << name;
    }
    for (const char* name : {"folder", "to-folder"}) {
        EXPECT_FALSE(FileExists(Path(name))) << name;
        EXPECT_TRUE(DirectoryExists(Path(name))) << name;
    }
    for (const std::string& name : {Path("missing.csv"), Path("dangling"), std::string()}) {
        EXPECT_FALSE(FileExists(name)) << name;
        EXPECT_FALSE(DirectoryExists(name)) << name;
    }
}

// A symbolic link is written through to its target and stays a link, as opening it would.
TEST_F(TextFileTest, LinksAreWrittenThrough) {
    fs::create_directory(Path("data"));
    struct Row {
        const char* what;
        const char* link;
        const char* pointsTo; // relative to the link's folder
        const char* target;
        bool targetExists;
    };
    const Row rows[] = {
        {"to a file", "a.csv", "data/a.csv", "data/a.csv", true},
        {"dangling", "b.csv", "data/b.csv", "data/b.csv", false},
        {"through a second link", "c.csv", "c2.csv", "data/c.csv", true},
    };
    fs::create_symlink("data/c.csv", Path("c2.csv"));
    for (const FileSystemKind& kind : kKinds) {
        Use(kind);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.what) + ": " + row.what);
            fs::remove(Path(row.link));
            fs::remove(Path(row.target));
            fs::create_symlink(row.pointsTo, Path(row.link));
            if (row.targetExists)
                Write(Path(row.target), "old");
            EXPECT_EQ(FileExists(Path(row.link)), row.targetExists);
            TextFileWriter file(Path(row.link));
            file.WriteLine("new");
            file.Commit();
            EXPECT_TRUE(fs::is_symlink(Path(row.link)));
            EXPECT_EQ(fs::read_symlink(Path(row.link)), row.pointsTo);
            EXPECT_EQ(Read(Path(row.target)), "new\r\n");
        }
    }
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_TRUE(SaveTemporariesIn(Path("data")).empty());
}

// The two files of a save differ only in their last bytes; a name too long for its temporaries'
// names to hold it whole must still give the pair temporaries of their own. Every length up
// to the longest name, plain and Japanese (three bytes a character), created then replaced.
TEST_F(TextFileTest, LongNamesOfAPairStillGetTemporariesOfTheirOwn) {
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

TEST_F(TextFileTest, CommitTogetherWritesBoth) {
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
TEST_F(TextFileTest, CommitTogetherRefusesTwoNamesOfOneFile) {
    fs::create_symlink("b.std", Path("b.csv"));
    EXPECT_TRUE(SameTarget(Path("b.csv"), Path("b.std")));
    EXPECT_FALSE(SameTarget(Path("x.csv"), Path("x.std")));
    EXPECT_EQ(ErrorCodeOf([&] { SavePair("data", "stats"); }), 5);
    EXPECT_EQ(Entries(), (std::set<std::string>{"b.csv"}));
}

// The statistics file's rename fails (as a full or failing device would make it) after the
// data file was replaced: the earlier data file comes back on every kind of file system.
TEST_F(TextFileTest, CommitTogetherPutsTheFirstBackWhenTheSecondFails) {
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
TEST_F(TextFileTest, WhenEvenTheWayBackFailsTheNextSavePutsTheEarlierPairBack) {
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
TEST_F(TextFileTest, SaveKilledAtAnyStepLeavesOnePairAndTheNextSaveLeavesNoTemporary) {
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
TEST_F(TextFileTest, TemporaryOfASaveInProgressIsLeftAlone) {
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

// As an ordinary user (root passes every permission check): a write-protected file is access
// denied and left alone, a replaced file keeps its mode, a folder without write permission
// refuses. The same seen from root: the owner of a replaced file stays.
TEST_F(TextFileTest, PermissionsAsCreatingOrTruncatingWouldTreatThem) {
    const uid_t uid = ordinary_user::Uid();
    const gid_t gid = ordinary_user::Gid();
    ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
    fs::create_directory(Path("closed"));
    ASSERT_EQ(::chown(Path("closed").c_str(), uid, gid), 0);
    struct Row {
        const char* what;
        const char* name;
        mode_t mode; // of an existing file; 0 when there is none
        int code;
    };
    const Row rows[] = {
        {"write-protected file", "protected.csv", 0444, 5},
        {"own file, group-readable", "mine.csv", 0640, 0},
        {"new file", "fresh.csv", 0, 0},
        {"folder without write permission", "closed/a.csv", 0, 5},
    };
    for (const FileSystemKind& kind : kKinds) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.what) + ": " + row.what);
            fs::remove(Path(row.name));
            if (row.mode != 0) {
                Write(Path(row.name), "old");
                ASSERT_EQ(::chown(Path(row.name).c_str(), uid, gid), 0);
                ASSERT_EQ(::chmod(Path(row.name).c_str(), row.mode), 0);
            }
            ASSERT_EQ(::chmod(Path("closed").c_str(), 0555), 0);
            const int code = ordinary_user::Run([&] {
                Use(kind);
                return ErrorCodeOf([&] {
                    TextFileWriter file(Path(row.name));
                    file.WriteLine("new");
                    file.Commit();
                });
            });
            EXPECT_EQ(code, row.code);
            struct stat st {};
            if (row.code != 0) {
                EXPECT_EQ(Read(Path(row.name)), row.mode != 0 ? "old" : "");
            } else {
                EXPECT_EQ(Read(Path(row.name)), "new\r\n");
                ASSERT_EQ(::stat(Path(row.name).c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, uid);
                if (row.mode != 0) {
                    EXPECT_EQ(st.st_mode & 07777, row.mode);
                }
            }
            EXPECT_TRUE(Temporaries().empty());
        }
    }
    ASSERT_EQ(::chmod(Path("closed").c_str(), 0755), 0);

    if (::geteuid() == 0) {
        Write(Path("theirs.csv"), "old");
        ASSERT_EQ(::chown(Path("theirs.csv").c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(Path("theirs.csv").c_str(), 0604), 0);
        TextFileWriter file(Path("theirs.csv"));
        file.WriteLine("new");
        file.Commit();
        struct stat st {};
        ASSERT_EQ(::stat(Path("theirs.csv").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
}

} // namespace
