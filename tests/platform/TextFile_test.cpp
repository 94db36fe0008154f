#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "tests/support/TempDirTest.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class TextFileTest : public TempDirTest {
protected:
    void TearDown() override {
        SetTextFileWriteFunction(nullptr);
        TempDirTest::TearDown();
    }
};

int ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

TEST(InOutErrorCodeTest, MapsErrnoToTheFixedCodes) {
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EINVAL, 3},      {EMFILE, 4},
        {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},        {EROFS, 5},       {EISDIR, 5},
        {ENOSPC, 101}, {EDQUOT, 101}, {EFBIG, EFBIG},    {EILSEQ, EILSEQ}, {EIO, 1117},
    };
    for (const auto& [errnoValue, code] : cases)
        EXPECT_EQ(InOutErrorCode(errnoValue), code) << "errno " << errnoValue;
    EXPECT_EQ(EInOutError(InOutErrorCode(EFBIG)).Message(), "I/O エラー (27)");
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

TEST_F(TextFileTest, BadNamesRaiseTheirCodes) {
    Write(Path("plain"), "x");
    EXPECT_EQ(ErrorCodeOf([&] { TextFileWriter file(Path("plain/a.csv")); }), 3);
    EXPECT_EQ(ErrorCodeOf([&] { TextFileWriter file(Path("missing/a.csv")); }), 2);
    EXPECT_EQ(ErrorCodeOf([&] { TextFileWriter file(""); }), 2);
    EXPECT_EQ(ErrorCodeOf([&] { TextFileWriter file(Path("sub/")); }), 5);
    fs::create_directory(Path("folder"));
    EXPECT_EQ(ErrorCodeOf([&] {
                  TextFileWriter file(Path("folder"));
                  file.Commit();
              }),
              5);
    EXPECT_EQ(Entries(), (std::set<std::string>{"plain", "folder"}));
}

TEST_F(TextFileTest, LongestNameStillHasRoomForItsTemporary) {
    const std::string name = std::string(251, 'n') + ".csv";
    TextFileWriter file(Path(name));
    file.WriteLine("1");
    file.Commit();
    EXPECT_EQ(Entries(), std::set<std::string>{name});
}

TEST_F(TextFileTest, FullDiskKeepsTheExistingFile) {
    Write(Path("a.csv"), "old");
    SetTextFileWriteFunction([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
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
    SetTextFileWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, size < 3 ? size : 3);
    });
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

TEST_F(TextFileTest, FileExistsOnlyForFiles) {
    Write(Path("a.csv"), "");
    fs::create_directory(Path("folder"));
    EXPECT_TRUE(FileExists(Path("a.csv")));
    EXPECT_FALSE(FileExists(Path("folder")));
    EXPECT_FALSE(FileExists(Path("missing.csv")));
    EXPECT_FALSE(FileExists(""));
}

TEST_F(TextFileTest, CommitTogetherWritesBoth) {
    Write(Path("b.std"), "old stats");
    TextFileWriter first(Path("b.csv"));
    TextFileWriter second(Path("b.std"));
    first.WriteLine("data");
    second.WriteLine("stats");
    CommitTogether(first, second);
    EXPECT_EQ(Read(Path("b.csv")), "data\r\n");
    EXPECT_EQ(Read(Path("b.std")), "stats\r\n");
    EXPECT_EQ(Entries(), (std::set<std::string>{"b.csv", "b.std"}));
}

// A folder in the second file's place makes its commit fail after the first was committed.
TEST_F(TextFileTest, CommitTogetherPutsTheFirstBackWhenTheSecondFails) {
    for (const bool firstExisted : {true, false}) {
        SCOPED_TRACE(firstExisted);
        fs::remove_all(Path("c.csv"));
        if (firstExisted)
            Write(Path("c.csv"), "old data");
        fs::create_directory(Path("c.std"));
        EXPECT_EQ(ErrorCodeOf([&] {
                      TextFileWriter first(Path("c.csv"));
                      TextFileWriter second(Path("c.std"));
                      first.WriteLine("data");
                      second.WriteLine("stats");
                      CommitTogether(first, second);
                  }),
                  5);
        if (firstExisted) {
            EXPECT_EQ(Read(Path("c.csv")), "old data");
            EXPECT_EQ(Entries(), (std::set<std::string>{"c.csv", "c.std"}));
        } else {
            EXPECT_EQ(Entries(), std::set<std::string>{"c.std"});
        }
    }
}

} // namespace
