// The result files' replacement on Windows (FileReplaceSystem.h), with the steps of
// FileReplace.cpp: an earlier target is kept under a second hard link (CreateHardLinkW) or
// moved away where the file system has none (FAT, exFAT); the new files replace their
// targets with ReplaceFileW over an existing target, which keeps its attributes and
// permissions, MoveFileExW written through otherwise. Killed half-way (TerminateProcess, a
// crash, a power cut after the names reached the disk), a save leaves names from which the
// next save into the folder puts the earlier files back.
//
// Every temporary is named ".torvex-save-<token>-<role>~<target>" in its target's folder. The
// token holds the process id and the machine of the save, so a save that finds a token of its
// machine whose process has ended knows that the owner is gone. A token of another machine (a
// shared folder) is left alone for an hour.
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/FileReplaceSystem.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "platform/win32/TextFileWin32.h"
#include "platform/win32/Utf16.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <windows.h>

namespace {

const char kTag[] = ".torvex-save-";
// Process id, machine, tick count and counter: eight, eight, four and four hexadecimal digits.
constexpr size_t kTokenLength = 24;
// A component of a name holds 255 UTF-16 units on Windows' file systems and 255 bytes where
// Wine keeps them on a Linux one; counted in UTF-8 bytes, a name fits both. The tag, token,
// role and "~" take up to 43 of them.
constexpr size_t kMaxName = 255;
constexpr size_t kMaxBase = kMaxName - (sizeof kTag - 1 + kTokenLength + 1 + 4 + 1);
// A save of another machine that leaves its temporaries this long has certainly ended.
constexpr ULONGLONG kOtherMachineStale = 3600ULL * 10000000ULL; // in 100 ns

std::mutex liveMutex;
std::multiset<std::string> liveTokens;

// "dir/" for "dir" and "./" for "" or ".": a prefix for the folder's names.
std::string WithSeparator(const std::string& folder) {
    if (folder.empty())
        return "./";
    return IsSeparator(folder.back()) ? folder : folder + "/";
}

uint32_t Fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

uint32_t MachineHash() {
    static const uint32_t hash = [] {
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (!::GetComputerNameW(name, &size))
            return 0u;
        return Fnv1a(Utf8FromWide(std::wstring(name, size)));
    }();
    return hash;
}

// The target's name as its temporaries carry it: whole up to kMaxBase - 1 bytes; a longer one
// is cut at a character and ends in "~" and eight hexadecimal digits of its whole name, so that
// run.csv and run.std still get names of their own.
std::string TemporaryBase(const std::string& base) {
    if (base.size() < kMaxBase)
        return base;
    size_t cut = kMaxBase - 9;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
        --cut;
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "~%08x", static_cast<unsigned>(Fnv1a(base)));
    std::string shortened = base.substr(0, cut) + suffix;
    shortened.append(kMaxBase - shortened.size(), '~'); // always kMaxBase bytes long
    return shortened;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool ParseTemporaryName(const std::string& name, SaveTemporary& temporary) {
    const size_t tag = sizeof kTag - 1;
    if (name.compare(0, tag, kTag) != 0 || name.size() < tag + kTokenLength + 3 ||
        name[tag + kTokenLength] != '-')
        return false;
    const std::string token = name.substr(tag, kTokenLength);
    if (!std::all_of(token.begin(), token.end(), IsHexDigit))
        return false;
    const auto tilde = name.find('~', tag + kTokenLength + 1);
    if (tilde == std::string::npos || tilde + 1 >= name.size())
        return false;
    const std::string role = name.substr(tag + kTokenLength + 1, tilde - (tag + kTokenLength + 1));
    if (role != "tmp" && role != "new" && role != "old" && role != "none" && role != "keep")
        return false;
    temporary = {name, name.substr(tilde + 1), token, role, 0};
    return true;
}

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct Found {
    std::string name;
    ULONGLONG written = 0; // in 100 ns
};

std::vector<Found> FilesWithTag(const std::string& folder) {
    std::vector<Found> found;
    WIN32_FIND_DATAW entry{};
    const std::string pattern = WithSeparator(folder) + kTag + "*";
    const HANDLE search = ::FindFirstFileW(WideFromUtf8(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back({Utf8FromWide(entry.cFileName), Ticks(entry.ftLastWriteTime)});
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

bool ProcessRuns(DWORD id) {
    const HANDLE process =
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED; // another user's, still there
    const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return runs;
}

bool TokenLive(const std::string& token) {
    const std::lock_guard lock(liveMutex);
    return liveTokens.count(token) > 0;
}

// Whether the save of `token` may still be going on.
bool SaveMayGoOn(const std::string& token, const std::vector<SaveTemporary>& files) {
    const auto pid = static_cast<DWORD>(std::stoul(token.substr(0, 8), nullptr, 16));
    const auto machine = static_cast<uint32_t>(std::stoul(token.substr(8, 8), nullptr, 16));
    if (machine != MachineHash()) {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        return std::any_of(files.begin(), files.end(), [&](const SaveTemporary& file) {
            return Ticks(now) < file.written + kOtherMachineStale;
        });
    }
    if (pid == ::GetCurrentProcessId())
        return TokenLive(token);
    return ProcessRuns(pid);
}

} // namespace

void MarkLive(int, bool) {}

void MarkTokenLive(const std::string& token, bool live) {
    const std::lock_guard lock(liveMutex);
    if (live) {
        liveTokens.insert(token);
    } else if (const auto it = liveTokens.find(token); it != liveTokens.end()) {
        liveTokens.erase(it);
    }
}

std::string TokenOf(const std::string& temporaryName) {
    SaveTemporary temporary;
    return ParseTemporaryName(BaseOf(temporaryName), temporary) ? temporary.token : std::string();
}

std::string NewToken() {
    static std::atomic<unsigned> counter{0};
    char token[kTokenLength + 1];
    std::snprintf(token, sizeof token, "%08lx%08x%04x%04x",
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned>(MachineHash()),
                  static_cast<unsigned>(::GetTickCount() & 0xffff), counter.fetch_add(1) & 0xffff);
    return token;
}

std::string TemporaryName(const std::string& target, const std::string& token, const char* role) {
    return FolderOf(target) + kTag + token + "-" + role + "~" + TemporaryBase(BaseOf(target));
}

bool CarriesWholeBase(const SaveTemporary& temporary) {
    return temporary.base.size() < kMaxBase;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return WithSeparator(folder) + name;
}

std::vector<SaveTemporary> LeftTemporariesIn(const std::string& folder) {
    std::vector<SaveTemporary> left;
    for (const Found& file : FilesWithTag(folder)) {
        SaveTemporary temporary;
        if (ParseTemporaryName(file.name, temporary)) {
            temporary.written = file.written;
            left.push_back(std::move(temporary));
        } else {
            // A name of an earlier version of the program: a plain leftover, removed unless
            // a program still has it open (the system then refuses).
            SysUnlink(InFolder(folder, file.name));
        }
    }
    return left;
}

void IfSaveEnded(const std::string&, const std::string& token,
                 const std::vector<SaveTemporary>& files, time_t,
                 const std::function<void()>& recover) {
    if (!SaveMayGoOn(token, files))
        recover();
}

int SysNameFinished(int, const std::string& scratchName, const std::string& name) {
    return SysRename(scratchName, name);
}

bool ReplaceableTargetExists(const std::string& target, const std::string& fileName) {
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RaiseIsFolder(fileName);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            RaiseInOutError(EACCES);
        return true;
    }
    const int error = LastErrno();
    if (error != ENOENT)
        RaiseCreateError(error, target);
    return false;
}

int SysCreateMarker(const std::string& name) {
    return SysCreate(name) < 0 ? -1 : 0;
}

// MoveFileExW and ReplaceFileW write their names through.
void SyncFolder(const std::string&) {}

// Every name with the tag, also one of an earlier version of the program.
std::vector<std::string> TemporaryNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const Found& file : FilesWithTag(folder))
        names.push_back(file.name);
    return names;
}
