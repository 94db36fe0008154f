// Text files on Windows: code page 932 through the system's own conversion
// (WideCharToMultiByte(932) without best-fit replacements, so that a character code page 932
// cannot hold fails the save instead of becoming another one), a hidden temporary in the
// target's folder written and flushed to the disk (FlushFileBuffers), then put in place:
// ReplaceFileW over an existing target (which keeps its attributes and permissions),
// MoveFileExW for a new one, both written through. Paths are UTF-8, "/" or "\" separated.
// A temporary holds no lock of its own: the system forbids removing an open file, so the
// next save removes only leftovers that no program has open.
#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "platform/WriteFully.h"
#include "platform/win32/Utf16.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <windows.h>

namespace {

std::mutex callsMutex;
TextFileSystemCalls calls;

const char kTag[] = ".torvex-save-";

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string FolderOf(const std::string& fileName) {
    size_t slash = fileName.size();
    while (slash > 0 && !IsSeparator(fileName[slash - 1]))
        --slash;
    if (slash == 0 && fileName.size() >= 2 && fileName[1] == ':')
        return fileName.substr(0, 2); // "C:name"
    return fileName.substr(0, slash);
}

std::string BaseOf(const std::string& fileName) {
    return fileName.substr(FolderOf(fileName).size());
}

std::string ShownFolder(const std::string& fileName) {
    std::string folder = FolderOf(fileName);
    if (folder.size() > 1 && IsSeparator(folder.back()) && folder[folder.size() - 2] != ':')
        folder.pop_back();
    return folder.empty() ? std::string(".") : folder;
}

int LastErrno() {
    return ErrnoFromWin32(::GetLastError());
}

[[noreturn]] void RaiseCreateError(int errnoValue, const std::string& target) {
    if (errnoValue == ENOENT || errnoValue == ENOTDIR)
        throw EInOutError(3, "フォルダー " + ShownFolder(target) + " がありません");
    RaiseInOutError(errnoValue);
}

[[noreturn]] void RaiseIsFolder(const std::string& name) {
    throw EInOutError(InOutErrorCode(EISDIR), name + " はフォルダーです");
}

DWORD Attributes(const std::string& name) {
    return ::GetFileAttributesW(WideFromUtf8(name).c_str());
}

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
    const std::string pattern = (folder.empty() ? std::string(".\\") : folder) + kTag + "*";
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
void RemoveStaleTemporaries(const std::string& folder) {
    for (const std::string& name : TemporariesOf(folder)) {
        const std::wstring path = WideFromUtf8(folder + name);
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

bool PutInPlace(const std::string& from, const std::string& to, const std::string& backup) {
    if (const auto before = calls.beforeNameChange)
        before();
    if (const auto rename = calls.rename)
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

} // namespace

int InOutErrorCode(int errnoValue) {
    switch (errnoValue) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case ENOSPC:
        return 101;
    }
    switch (errnoValue) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 100:
    case 101:
    case 106:
        return 1117;
    }
    return errnoValue;
}

void RaiseInOutError(int errnoValue) {
    throw EInOutError(InOutErrorCode(errnoValue));
}

bool FileExists(const std::string& name) {
    const DWORD attributes = Attributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& name) {
    const DWORD attributes = Attributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ToCodePage932(std::string_view utf8) {
    if (calls.noCodePage932Converter || !::IsValidCodePage(932))
        throw EInOutError(InOutErrorCode(EINVAL), "文字コードの変換器 CP932 がありません");
    const std::wstring wide = WideFromUtf8(std::string(utf8));
    if (wide.empty())
        return {};
    BOOL lost = FALSE;
    const int n = ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(),
                                        static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          out.data(), n, nullptr, &lost);
    if (lost || n <= 0)
        RaiseInOutError(EILSEQ);
    return out;
}

bool SameTarget(const std::string& a, const std::string& b) {
    const auto full = [](const std::string& name) {
        wchar_t buffer[4096] = {};
        const DWORD n = ::GetFullPathNameW(WideFromUtf8(name).c_str(), 4095, buffer, nullptr);
        return n > 0 && n < 4095 ? std::wstring(buffer, n) : WideFromUtf8(name);
    };
    const std::wstring x = full(a);
    const std::wstring y = full(b);
    // Names on Windows ignore case.
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

TextFileWriter::TextFileWriter(std::string fileName) : fileName_(std::move(fileName)) {
    if (fileName_.empty())
        RaiseInOutError(ENOENT);
    if (IsSeparator(fileName_.back()))
        RaiseIsFolder(fileName_);
    target_ = fileName_;
    const DWORD existing = Attributes(target_);
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (existing & FILE_ATTRIBUTE_DIRECTORY)
            RaiseIsFolder(fileName_);
        if (existing & FILE_ATTRIBUTE_READONLY)
            RaiseInOutError(EACCES);
        // Open for writing without changing it: a file that another program holds or that
        // this user may not write is refused here.
        const HANDLE probe = ::CreateFileW(WideFromUtf8(target_).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            RaiseInOutError(LastErrno());
        ::CloseHandle(probe);
    }
    RemoveStaleTemporaries(FolderOf(target_));
    for (int attempt = 0; fd_ < 0; ++attempt) {
        scratchName_ = TemporaryName(target_, NewToken(), "tmp");
        const HANDLE file = ::CreateFileW(WideFromUtf8(scratchName_).c_str(), GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const int error = LastErrno();
            if (error == EEXIST && attempt < 100)
                continue;
            scratchName_.clear();
            RaiseCreateError(error, target_);
        }
        fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
        if (fd_ < 0) {
            ::CloseHandle(file);
            ::DeleteFileW(WideFromUtf8(scratchName_).c_str());
            scratchName_.clear();
            RaiseInOutError(EMFILE);
        }
    }
}

TextFileWriter::~TextFileWriter() {
    if (fd_ >= 0)
        ::_close(fd_);
    if (!committed_ && !scratchName_.empty())
        ::DeleteFileW(WideFromUtf8(scratchName_).c_str());
}

void TextFileWriter::WriteLine(std::string_view utf8) {
    text_.append(utf8);
    text_.append("\r\n");
}

void TextFileWriter::WriteText(std::string_view utf8) {
    text_.append(utf8);
}

void TextFileWriter::Finish() {
    if (finished_)
        return;
    const std::string bytes = ToCodePage932(text_);
    if (const int error = WriteFully(fd_, bytes.data(), bytes.size(), calls.write))
        RaiseInOutError(error);
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_))))
        RaiseInOutError(LastErrno());
    // Closed before it is moved: an open file cannot take the target's name.
    ::_close(fd_);
    fd_ = -1;
    finished_ = true;
    std::string().swap(text_);
}

void TextFileWriter::Commit() {
    Finish();
    if (committed_)
        return;
    if (!PutInPlace(scratchName_, target_, {}))
        RaiseInOutError(LastErrno());
    committed_ = true;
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

void CheckCanWrite(const std::string& fileName) {
    TextFileWriter probe(fileName);
}

void CheckCodePage932Converter() {
    (void)ToCodePage932("");
    if (!::IsValidCodePage(932))
        throw EInOutError(InOutErrorCode(EINVAL), "文字コードの変換器 CP932 がありません");
}

void SetTextFileSystemCalls(const TextFileSystemCalls* replacement) {
    const std::lock_guard lock(callsMutex);
    calls = replacement != nullptr ? *replacement : TextFileSystemCalls{};
}

std::vector<std::string> SaveTemporariesIn(const std::string& folder) {
    std::string prefix = folder;
    if (!prefix.empty() && !IsSeparator(prefix.back()))
        prefix += '/';
    return TemporariesOf(prefix);
}
