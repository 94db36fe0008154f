// A temporary folder for the text-file tests, the kinds of file system a save must work on,
// and the pair b.csv / b.std saved as the result files are saved.
#pragma once

#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "tests/support/TempDirTest.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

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

inline int NoHardLinks(const char*, const char*) {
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

inline int ErrorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}
