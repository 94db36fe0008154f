// The saves' temporaries on Windows and their replacement of the targets, with the same steps
// as on other systems (FileReplace.cpp): every finished file is named in its target's folder,
// every earlier target is kept reachable under a backup name (a second hard link,
// CreateHardLinkW, or moved away where the file system has none, FAT and exFAT), then the new
// files replace their targets: ReplaceFileW over an existing target, which keeps its
// attributes and permissions, MoveFileExW written through otherwise. A failure puts every
// earlier file back. Killed half-way (TerminateProcess, a crash, a power cut after the names
// reached the disk), the save leaves names from which the next save into the folder puts the
// earlier files back, or finishes the clean-up when every new file was already in place.
//
// Every temporary is named ".torvex-save-<token>-<role>~<target>" in its target's folder, roles
// as on other systems: "tmp" a file being written, "new" a finished file, "old" the earlier
// target kept as a backup, "none" a marker that the target did not exist, "keep" a backup of a
// save that spans folders. The token holds the process id and the machine of the save, so a
// save that finds a token of its machine whose process has ended knows that the owner is gone.
// A token of another machine (a shared folder) is left alone for an hour.
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"
#include "platform/win32/TextFileWin32.h"
#include "platform/win32/Utf16.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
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

struct Temporary {
    std::string name; // in its folder
    std::string base; // the target's name, shortened to kMaxBase when it is longer
    std::string token;
    std::string role;
};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool ParseTemporaryName(const std::string& name, Temporary& temporary) {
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
    temporary = {name, name.substr(tilde + 1), token, role};
    return true;
}

struct Found {
    std::string name;
    FILETIME written{};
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
            found.push_back({Utf8FromWide(entry.cFileName), entry.ftLastWriteTime});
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

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Whether the save of `token` may still be going on.
bool SaveMayGoOn(const std::string& token, const std::vector<Found>& files) {
    const auto pid = static_cast<DWORD>(std::stoul(token.substr(0, 8), nullptr, 16));
    const auto machine = static_cast<uint32_t>(std::stoul(token.substr(8, 8), nullptr, 16));
    if (machine != MachineHash()) {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        return std::any_of(files.begin(), files.end(), [&](const Found& file) {
            return Ticks(now) < Ticks(file.written) + kOtherMachineStale;
        });
    }
    if (pid == ::GetCurrentProcessId())
        return TokenLive(token);
    return ProcessRuns(pid);
}

// Puts back or finishes what the save of one token left in `folder`.
void RecoverSave(const std::string& folder, const std::vector<Temporary>& files) {
    std::set<std::string> notReplaced;
    for (const Temporary& file : files)
        if (file.role == "new")
            notReplaced.insert(file.base);
    const bool complete = notReplaced.empty();
    const auto path = [&](const std::string& name) { return WithSeparator(folder) + name; };
    const auto placeable = [](const Temporary& file) {
        return (file.role != "old" && file.role != "none") || file.base.size() < kMaxBase;
    };
    if (!complete && !std::all_of(files.begin(), files.end(), placeable))
        return; // nothing is removed that could not be put back

    for (const Temporary& file : files) {
        if (file.role != "old")
            continue;
        if (complete) {
            SysUnlink(path(file.name));
        } else {
            // Puts the earlier file back; a backup that is a second name of the target is
            // simply removed.
            if (SysRename(path(file.name), path(file.base)) != 0)
                return; // leave everything for a later save
            SysUnlink(path(file.name));
        }
    }
    for (const Temporary& file : files) {
        if (file.role != "none")
            continue;
        if (!complete && notReplaced.count(file.base) == 0)
            SysUnlink(path(file.base)); // a new file where there was none
        SysUnlink(path(file.name));
    }
    for (const Temporary& file : files)
        if (file.role == "new" || file.role == "tmp")
            SysUnlink(path(file.name));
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
    Temporary temporary;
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

std::vector<std::string> TemporariesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const Found& file : FilesWithTag(folder))
        names.push_back(file.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the temporaries of saves into `folder` whose owners are gone, putting back the
// earlier files of a save that was killed half-way.
void RemoveStaleTemporaries(const std::string& folder, time_t) {
    std::map<std::string, std::vector<Temporary>> saves;
    std::map<std::string, std::vector<Found>> found;
    for (const Found& file : FilesWithTag(folder)) {
        Temporary temporary;
        if (ParseTemporaryName(file.name, temporary)) {
            found[temporary.token].push_back(file);
            saves[temporary.token].push_back(std::move(temporary));
        } else {
            // A name of an earlier version of the program: a plain leftover, removed unless
            // a program still has it open (the system then refuses).
            SysUnlink(WithSeparator(folder) + file.name);
        }
    }
    for (const auto& [token, files] : saves) {
        const bool acrossFolders = std::any_of(files.begin(), files.end(), [](const Temporary& t) {
            return t.role == "keep"; // no one folder can tell how it ended
        });
        if (!acrossFolders && !SaveMayGoOn(token, found[token]))
            RecoverSave(folder, files);
    }
}

// Puts finished files in place together; see the top of the file.
class FileGroupCommit {
public:
    explicit FileGroupCommit(std::vector<TextFileWriter*> files) {
        for (TextFileWriter* file : files) {
            Entry entry;
            entry.file = file;
            entries_.push_back(std::move(entry));
        }
    }

    void Run() {
        for (Entry& entry : entries_)
            entry.file->Finish();
        if (entries_.size() == 2 &&
            SameTarget(entries_[0].file->target_, entries_[1].file->target_))
            throw EInOutError(InOutErrorCode(EACCES), // the second would replace the first
                              entries_[1].file->fileName_ + " は " + entries_[0].file->fileName_ +
                                  " と同じファイルです");
        std::set<std::string> folders;
        for (const Entry& entry : entries_)
            folders.insert(FolderPath(entry.file->target_));
        const bool acrossFolders = folders.size() > 1;
        const std::string token = NewToken();
        MarkTokenLive(token, true);
        try {
            for (Entry& entry : entries_)
                NameNewFile(entry, token);
            for (Entry& entry : entries_)
                KeepEarlierFile(entry, token, acrossFolders);
            for (Entry& entry : entries_)
                Replace(entry);
        } catch (...) {
            if (PutBack()) {
                RemoveBackups();
                RemoveNewNames();
            } else {
                // Even the way back failed: every name stays for the next save to put back.
                for (Entry& entry : entries_)
                    entry.file->scratchName_.clear();
            }
            MarkTokenLive(token, false);
            throw;
        }
        RemoveBackups();
        MarkTokenLive(token, false);
    }

private:
    enum class Backup { Nothing, Linked, ToMove, Moved, Marker };
    struct Entry {
        TextFileWriter* file = nullptr;
        std::string newName;
        std::string backupName;
        Backup backup = Backup::Nothing;
        bool replaced = false;
    };

    static void NameNewFile(Entry& entry, const std::string& token) {
        TextFileWriter& file = *entry.file;
        const std::string name = TemporaryName(file.target_, token, "new");
        if (SysRename(file.scratchName_, name) != 0)
            RaiseInOutError(errno);
        entry.newName = name;
        file.scratchName_ = name;
    }

    static void KeepEarlierFile(Entry& entry, const std::string& token, bool acrossFolders) {
        const std::string& target = entry.file->target_;
        // Checked again: the folder may have changed since the file was begun.
        const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(target).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                RaiseIsFolder(entry.file->fileName_);
            if (attributes & FILE_ATTRIBUTE_READONLY)
                RaiseInOutError(EACCES);
            entry.backupName = TemporaryName(target, token, acrossFolders ? "keep" : "old");
            entry.backup = SysLink(target, entry.backupName) == 0 ? Backup::Linked : Backup::ToMove;
            return;
        }
        const int error = LastErrno();
        if (error != ENOENT)
            RaiseCreateError(error, target);
        entry.backupName = TemporaryName(target, token, "none");
        if (SysCreate(entry.backupName) < 0) {
            const int createError = errno;
            entry.backupName.clear();
            RaiseCreateError(createError, target);
        }
        entry.backup = Backup::Marker;
    }

    static void Replace(Entry& entry) {
        TextFileWriter& file = *entry.file;
        if (entry.backup == Backup::ToMove) {
            if (SysRename(file.target_, entry.backupName) != 0)
                RaiseInOutError(errno);
            entry.backup = Backup::Moved;
        }
        if (SysReplace(entry.newName, file.target_) != 0)
            RaiseInOutError(errno);
        entry.replaced = true;
        file.scratchName_.clear();
        file.committed_ = true;
    }

    // Puts every earlier file back in place; false when one could not be.
    bool PutBack() noexcept {
        bool allBack = true;
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            const std::string& target = entry->file->target_;
            const bool earlierAway = entry->backup == Backup::Moved ||
                                     (entry->backup == Backup::Linked && entry->replaced);
            if (earlierAway) {
                if (SysRename(entry->backupName, target) == 0)
                    entry->backupName.clear();
                else
                    allBack = false;
            } else if (entry->backup == Backup::Marker && entry->replaced) {
                if (SysUnlink(target) != 0 && errno != ENOENT)
                    allBack = false;
            }
            if (entry->replaced) {
                entry->replaced = false;
                entry->file->committed_ = false;
            }
        }
        return allBack;
    }

    void RemoveBackups() noexcept {
        for (Entry& entry : entries_)
            if (!entry.backupName.empty() && entry.backup != Backup::ToMove) {
                SysUnlink(entry.backupName);
                entry.backupName.clear();
            }
    }

    void RemoveNewNames() noexcept {
        for (Entry& entry : entries_)
            if (!entry.file->committed_ && !entry.file->scratchName_.empty()) {
                SysUnlink(entry.file->scratchName_);
                entry.file->scratchName_.clear();
            }
    }

    std::vector<Entry> entries_;
};

void TextFileWriter::Commit() {
    FileGroupCommit({this}).Run();
}

void CommitTogether(TextFileWriter& first, TextFileWriter& second) {
    FileGroupCommit({&first, &second}).Run();
}

std::vector<std::string> SaveTemporariesIn(const std::string& folder) {
    return TemporariesOf(folder);
}
