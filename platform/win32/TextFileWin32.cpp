// Text files on Windows: code page 932 through the system's own conversion
// (WideCharToMultiByte(932) without best-fit replacements, so that a character code page 932
// cannot hold fails the save instead of becoming another one), written into a hidden
// temporary of the target's folder and flushed to the disk (FlushFileBuffers); FileReplaceWin32
// puts it in place. Paths are UTF-8, "/" or "\" separated. The name changes go through the
// Sys* calls, which tests can replace (TextFileInternal.h).
#include "platform/win32/TextFileWin32.h"

#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "platform/win32/Utf16.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <mutex>
#include <windows.h>

namespace {

std::mutex callsMutex;
TextFileSystemCalls calls;

// The token of each writer's temporary while the writer lives.
std::mutex writersMutex;
std::map<const TextFileWriter*, std::string> writerTokens;

void BeforeNameChange() {
    if (calls.beforeNameChange)
        calls.beforeNameChange();
}

int Failed() {
    errno = LastErrno();
    return -1;
}

} // namespace

int SysLink(const std::string& existing, const std::string& newName) {
    BeforeNameChange();
    if (calls.link)
        return calls.link(existing.c_str(), newName.c_str());
    return ::CreateHardLinkW(WideFromUtf8(newName).c_str(), WideFromUtf8(existing).c_str(), nullptr)
               ? 0
               : Failed();
}

int SysRename(const std::string& from, const std::string& to) {
    BeforeNameChange();
    if (calls.rename)
        return calls.rename(from.c_str(), to.c_str());
    return ::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : Failed();
}

// ReplaceFileW over an existing target, so that it keeps its attributes and permissions;
// MoveFileExW written through otherwise.
int SysReplace(const std::string& from, const std::string& to) {
    BeforeNameChange();
    if (calls.rename)
        return calls.rename(from.c_str(), to.c_str());
    const std::wstring source = WideFromUtf8(from);
    const std::wstring target = WideFromUtf8(to);
    // ReplaceFileW refuses some targets (other file systems): then a plain replacing move.
    if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr))
        return 0;
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : Failed();
}

int SysUnlink(const std::string& name) {
    BeforeNameChange();
    return ::DeleteFileW(WideFromUtf8(name).c_str()) ? 0 : Failed();
}

int SysCreate(const std::string& name) {
    BeforeNameChange();
    const HANDLE file = ::CreateFileW(WideFromUtf8(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed();
    ::CloseHandle(file);
    return 0;
}

const TextFileSystemCalls& TextFileCalls() {
    return calls;
}

int LastErrno() {
    return ErrnoFromWin32(::GetLastError());
}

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

std::string FolderPath(const std::string& fileName) {
    const std::string folder = FolderOf(fileName);
    return folder.empty() ? std::string(".") : folder;
}

std::string BaseOf(const std::string& fileName) {
    return fileName.substr(FolderOf(fileName).size());
}

namespace {

std::string ShownFolder(const std::string& fileName) {
    std::string folder = FolderOf(fileName);
    if (folder.size() > 1 && IsSeparator(folder.back()) && folder[folder.size() - 2] != ':')
        folder.pop_back();
    return folder.empty() ? std::string(".") : folder;
}

} // namespace

// The system says "path not found" alike for a missing folder and for a file where a folder
// should be; an existing folder means the name itself is not one the system takes.
void RaiseCreateError(int errnoValue, const std::string& target) {
    if (errnoValue == ENOENT || errnoValue == ENOTDIR) {
        const std::string folder = ShownFolder(target);
        const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            throw EInOutError(3, "フォルダー " + folder + " がありません");
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw EInOutError(3, folder + " はフォルダーではありません");
    }
    RaiseInOutError(errnoValue);
}

void RaiseIsFolder(const std::string& name) {
    throw EInOutError(InOutErrorCode(EISDIR), name + " はフォルダーです");
}

namespace {

DWORD Attributes(const std::string& name) {
    return ::GetFileAttributesW(WideFromUtf8(name).c_str());
}

} // namespace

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
        RaiseNotInCodePage932();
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
        // Open for writing and renaming without changing it: a file that another program
        // holds (without letting others write it, or rename it, as a replacement does) or
        // that this user may not write is refused here.
        const HANDLE probe = ::CreateFileW(WideFromUtf8(target_).c_str(), GENERIC_WRITE | DELETE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_SHARING_VIOLATION)
                throw EInOutError(InOutErrorCode(EACCES),
                                  fileName_ + " はほかのプログラムが使用中です");
            RaiseInOutError(LastErrno());
        }
        ::CloseHandle(probe);
    }
    RemoveStaleTemporaries(FolderPath(target_), 0);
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
    const std::string token = TokenOf(scratchName_);
    MarkTokenLive(token, true);
    const std::lock_guard lock(writersMutex);
    writerTokens[this] = token;
}

TextFileWriter::~TextFileWriter() {
    if (fd_ >= 0)
        ::_close(fd_);
    if (!committed_ && !scratchName_.empty())
        ::DeleteFileW(WideFromUtf8(scratchName_).c_str());
    const std::lock_guard lock(writersMutex);
    if (const auto it = writerTokens.find(this); it != writerTokens.end()) {
        MarkTokenLive(it->second, false);
        writerTokens.erase(it);
    }
}

void TextFileWriter::SyncWritten() {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    // The temporary was hidden while it was written; the result file is not.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    if (!::FlushFileBuffers(handle))
        RaiseInOutError(LastErrno());
    // Closed before it is moved: an open file cannot take the target's name.
    ::_close(fd_);
    fd_ = -1;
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
