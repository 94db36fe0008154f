/*
 * Saves small files through TextFileWriter into the fixture's temporary folder and checks the
 * bytes written, the names left behind and the error codes. A save has one order: construct the
 * writer, call WriteLine, then Commit, which puts the text under its final name; without Commit
 * the old file stays. Tests that depend on what the file system can do repeat their work for each
 * entry of kKinds through Use, while the write-failure tests install their own write call. Those
 * replacements are shared state, which the fixture's TearDown clears after each test.
 */
#include "TextFileFixture.h"
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDirTest.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Characters outside ASCII take two bytes each here: μ becomes 83 CA and the full-width ｓ 82 93,
// while the comma, spaces and digits stay single bytes.
TEST_F(TextFileTest, WritesCodePage932WithCrLfAndNoByteOrderMark) {
    TextFileWriter file(Path("a.csv"));
    file.WriteLine("μｓ , Value");
    file.WriteLine("平 均 値 1.5");
    file.WriteLine("");
    // Backslash and tilde must stay the bytes 5C and 7E; some Shift_JIS tables give those two
    // codes to the yen sign and the overline.
    file.WriteLine("\\~");
    file.Commit();
    // The literal is split before 1.5 because a hex escape has no length limit: written together,
    // \x20 would swallow the digit 1 as well.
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
        // Finish alone must not touch the target. The old text is read once here, with the writer
        // still alive, and again after its destructor has run.
        file.Finish();
        EXPECT_EQ(Read(Path("a.csv")), "old");
    }
    EXPECT_EQ(Read(Path("a.csv")), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"a.csv"});
}

// The same code and words as on Windows, whose system has a code for it.
TEST_F(TextFileTest, UnconvertibleCharacterFailsAndWritesNothing) {
    Write(Path("a.csv"), "old");
    // ErrorCodeOf would give only the number; the catch is written out so that the words can be
    // compared too.
    try {
        TextFileWriter file(Path("a.csv"));
        // The euro sign has no place in code page 932, while the 1 before it converts, so a save
        // that wrote as far as it could would leave a 1 behind.
        file.WriteLine("1€");
        file.Commit();
        ADD_FAILURE() << "written";
    } catch (const EInOutError& error) {
        EXPECT_EQ(InOutErrorText(error),
                  "I/O エラー (1113)\nコード ページ 932 にない文字があります");
    }
    EXPECT_EQ(Read(Path("a.csv")), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"a.csv"});
}

// Creating in a folder that does not exist is "path not found" (3), as on the original.
TEST_F(TextFileTest, BadNamesRaiseTheirCodes) {
    // The file "plain" stands where the first row needs a folder, and "loop" is a link to itself,
    // so that following it never ends.
    Write(Path("plain"), "x");
    fs::create_directory(Path("folder"));
    fs::create_directory_symlink(Path("folder"), Path("to-folder"));
    fs::create_symlink("loop", Path("loop"));
    // A missing folder, or a file in its place, gives 3, and the empty name 2. A name that is a
    // folder, reaches one through a link or ends in a slash gives 5. The last row asks
    // InOutErrorCode for its number, so it checks that ELOOP is what gets reported.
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
                          // Constructor and Commit both run inside the action, so the row holds
                          // whichever of the two raises the error.
                          TextFileWriter file(target);
                          file.Commit();
                      }),
                      code);
        }
    }
    // No row may create anything: neither "missing" nor "sub" has appeared, and the links are
    // still there.
    EXPECT_EQ(Entries(), (std::set<std::string>{"plain", "folder", "to-folder", "loop"}));
    EXPECT_TRUE(fs::is_symlink(Path("to-folder")));
}

TEST_F(TextFileTest, LongestNameStillHasRoomForItsTemporaries) {
    // 251 + 4 = 255 bytes, the longest name that common Linux file systems take. A temporary named
    // by adding even one character to the target's name could not be created.
    const std::string name = std::string(251, 'n') + ".csv";
    for (const FileSystemKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        Use(kind);
        for (int save = 0; save < 2; ++save) { // created, then replaced
            TextFileWriter file(Path(name));
            file.WriteLine("1");
            file.Commit();
            // The writer is still alive here, so its temporaries must be gone once Commit returns,
            // not only after the destructor.
            EXPECT_EQ(Entries(), std::set<std::string>{name});
        }
    }
}

TEST_F(TextFileTest, FullDiskKeepsTheExistingFile) {
    Write(Path("a.csv"), "old");
    TextFileSystemCalls calls;
    // Every write fails as on a full disk, and the caller must see that as code 101.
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
    // Static, so the lambda can count without capturing anything.
    static int calls = 0;
    // The initialiser runs once per process; a repeated run of the test needs the count set back
    // to zero.
    calls = 0;
    TextFileSystemCalls system;
    system.write = [](int fd, const void* data, size_t size) -> ssize_t {
        // Odd calls are interrupted before writing and even calls take at most 3 bytes. The line
        // is 11 bytes with its CR LF, so it needs at least four successful writes (3 + 3 + 3 + 2),
        // and the writer has to go on from the right offset after each.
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
    // 0600 is narrower than the 0644 that a new file gets under the common umask 022, so a save
    // that fell back to the default mode would show.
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
    // A dangling link counts as nothing, like a missing file, and the empty name is answered with
    // false by both functions.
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
    // The third row is a chain: c.csv points to c2.csv, which points to data/c.csv. Only the last
    // of them may receive the text.
    const Row rows[] = {
        {"to a file", "a.csv", "data/a.csv", "data/a.csv", true},
        {"dangling", "b.csv", "data/b.csv", "data/b.csv", false},
        {"through a second link", "c.csv", "c2.csv", "data/c.csv", true},
    };
    // Made once, outside the loops, since they remove only the first link and the final target of
    // each row.
    fs::create_symlink("data/c.csv", Path("c2.csv"));
    for (const FileSystemKind& kind : kKinds) {
        Use(kind);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kind.what) + ": " + row.what);
            // Removing a link does not touch its target, and removing a missing name is no error.
            // Both go before each pass, or the file saved for one kind would make the dangling
            // row's target exist for the next.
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
            // The link's own text is compared too: a link made anew with an absolute path would
            // still lead to the file.
            EXPECT_EQ(fs::read_symlink(Path(row.link)), row.pointsTo);
            EXPECT_EQ(Read(Path(row.target)), "new\r\n");
        }
    }
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_TRUE(SaveTemporariesIn(Path("data")).empty());
}

// As an ordinary user (root passes every permission check): a write-protected file is access
// denied and left alone, a replaced file keeps its mode, a folder without write permission
// refuses. The same seen from root: the owner of a replaced file stays.
TEST_F(TextFileTest, PermissionsAsCreatingOrTruncatingWouldTreatThem) {
    const uid_t uid = ordinary_user::Uid();
    const gid_t gid = ordinary_user::Gid();
    // The folder is given to the ordinary user, so that creating and replacing files in it is
    // refused only where a row means it to be.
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
            // 0555 lets the folder be searched but allows no new entry in it, not even for its
            // owner.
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
                // Where no file existed before the refused save, Read gives an empty string.
                EXPECT_EQ(Read(Path(row.name)), row.mode != 0 ? "old" : "");
            } else {
                EXPECT_EQ(Read(Path(row.name)), "new\r\n");
                ASSERT_EQ(::stat(Path(row.name).c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, uid);
                // A new file's mode depends on the umask, so only a replaced file has a mode to
                // compare. The mask 07777 drops the file-type bits that stat returns with it.
                if (row.mode != 0) {
                    EXPECT_EQ(st.st_mode & 07777, row.mode);
                }
            }
            EXPECT_TRUE(Temporaries().empty());
        }
    }
    ASSERT_EQ(::chmod(Path("closed").c_str(), 0755), 0);

    // Ordinarily only root may give a file to another user, so keeping a foreign owner can be
    // tested only as root.
    if (::geteuid() == 0) {
        Write(Path("theirs.csv"), "old");
        ASSERT_EQ(::chown(Path("theirs.csv").c_str(), uid, gid), 0);
        // 0604 is a mode that no common umask gives to a new file, so finding it afterwards shows
        // that it was carried over.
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
