// The saves' temporaries on Windows and their replacement of the targets: each is a hidden file
// of the target's folder written and flushed by TextFileWriter, then put in place by
// ReplaceFileW over an existing target (which keeps its attributes and permissions) or
// MoveFileExW for a new one, both written through. The pair's first target keeps its earlier
// content under a backup name until the second is in place, and gets it back when the second
// fails. Killed half-way, a save leaves its temporaries, which the next save into the folder
// removes (the system refuses to remove a file that a program still has open).
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "platform/win32/TextFileWin32.h"
#include "platform/win32/Utf16.h"

#include <atomic>
#include <cstdio>
#include <windows.h>

namespace {

const char kTag[] = ".torvex-save-";

// "dir/" for "dir" and "./" for "" or ".": a prefix for the folder's names.
std::string WithSeparator(const std::string& folder) {
    if (folder.empty())
        return "./";
    return IsSeparator(folder.back()) ? folder : folder + "/";
}

} // namespace

void MarkLive(int, bool) {}

std::string NewToken() {
    static std::atomic<unsigned> counter{0};
    char token[32];
    std::snprintf(token, sizeof token, "%08lx%04x%04x",
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned>(::GetTickCount() & 0xffff), counter.fetch_add(1) & 0xffff);
    return token;
}

// "dir/.torvex-save-TOKEN-ROLE~name": hidden, found again by its tag.
std::string TemporaryName(const std::string& target, const std::string& token, const char* role) {
    return FolderOf(target) + kTag + token + "-" + role + "~" + BaseOf(target);
}

std::vector<std::string> TemporariesOf(const std::string& folder) {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry{};
    const std::string pattern = WithSeparator(folder) + kTag + "*";
    const HANDLE search = ::FindFirstFileW(WideFromUtf8(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back(Utf8FromWide(entry.cFileName));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

// Leftovers of saves that were killed: removed unless a program still has them open.
void RemoveStaleTemporaries(const std::string& folder, time_t) {
    for (const std::string& name : TemporariesOf(folder)) {
        const std::wstring path = WideFromUtf8(WithSeparator(folder) + name);
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

bool PutInPlace(const std::string& from, const std::string& to, const std::string& backup) {
    if (const auto before = TextFileCalls().beforeNameChange)
        before();
    if (const auto rename = TextFileCalls().rename)
        return rename(from.c_str(), to.c_str()) == 0;
    const std::wstring source = WideFromUtf8(from);
    const std::wstring target = WideFromUtf8(to);
    const DWORD existing = ::GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        const std::wstring kept = WideFromUtf8(backup);
        if (::ReplaceFileW(target.c_str(), source.c_str(), backup.empty() ? nullptr : kept.c_str(),
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
            return true;
        // ReplaceFileW refuses some targets (other file systems, a read-only file it would
        // leave half-replaced): a plain replacing move, the earlier file kept by a copy.
        if (!backup.empty() && !::CopyFileW(target.c_str(), kept.c_str(), FALSE))
            return false;
    }
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

class FileGroupCommit {
public:
    static void Commit(TextFileWriter& first, TextFileWriter& second);
};

void CommitTogether(TextFileWriter& first, TextFileWriter& second) {
    FileGroupCommit::Commit(first, second);
}

void FileGroupCommit::Commit(TextFileWriter& first, TextFileWriter& second) {
    first.Finish();
    second.Finish();
    // The first target's earlier content is kept under a backup name until the second is in
    // place; should the second fail, the first gets it back (or is removed, when it is new).
    const bool firstExisted = FileExists(first.target_);
    const std::string backup =
        firstExisted ? TemporaryName(first.target_, NewToken(), "old") : std::string();
    if (!PutInPlace(first.scratchName_, first.target_, backup))
        RaiseInOutError(LastErrno());
    first.committed_ = true;
    if (!PutInPlace(second.scratchName_, second.target_, {})) {
        const int error = LastErrno();
        const std::wstring target = WideFromUtf8(first.target_);
        if (firstExisted)
            ::MoveFileExW(WideFromUtf8(backup).c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        else
            ::DeleteFileW(target.c_str());
        RaiseInOutError(error);
    }
    second.committed_ = true;
    if (firstExisted)
        ::DeleteFileW(WideFromUtf8(backup).c_str());
}

std::vector<std::string> SaveTemporariesIn(const std::string& folder) {
    return TemporariesOf(folder);
}
