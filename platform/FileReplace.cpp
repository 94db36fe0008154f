#include "platform/FileReplace.h"

#include "platform/Exceptions.h"
#include "platform/TextFile.h"
#include "platform/TextFileInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// ---- The hidden temporaries of a save ----
//
// Every temporary is named ".<target>.torvex-<token>.<role>" in its target's folder: "tmp" a
// file being written where unnamed ones are not available; "new" a finished file, named just
// before it replaces its target; "old" the earlier target kept as a backup; "none" a marker that
// the target did not exist; "keep" a backup of a save that spans folders. The files of one save
// share the token. The owner holds a lock on its "tmp" and "new" files, so a save that finds
// unlocked ones knows that their owner is gone and puts its folder in order: while any "new" of
// a token is left, the replacement was not complete and the earlier files go back in place;
// without one, it was, and only the backups are left to remove.

constexpr const char* kTag = ".torvex-";
constexpr size_t kTokenLength = 12;
// A target name this long or longer is shortened in its temporaries' names, which then cannot
// tell where a backup belongs: a save killed half-way is then left for the operator to see.
constexpr size_t kMaxBase = NAME_MAX - (1 + 8 + kTokenLength + 1 + 4);
// Where the file system has no locks, a temporary this old is certainly no longer in use.
constexpr time_t kUnlockedStaleSeconds = 3600;

namespace {

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the names are in place, durability of the entries is a bonus
        ::close(fd);
    }
}

} // namespace

std::string NewToken() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[kTokenLength] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned long long> counter{0};
        unsigned long long seed = static_cast<unsigned long long>(
                                      std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                  (static_cast<unsigned long long>(::getpid()) << 32) ^
                                  (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(seed);
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string token;
    for (const unsigned char byte : bytes)
        token += digits[byte % 36];
    return token;
}

namespace {

// The target's name as its temporaries carry it: whole up to kMaxBase - 1 bytes; a longer one
// is cut and ends in "~" and eight hexadecimal digits of its whole name, so that two targets
// that differ only past the cut (run.csv and run.std) still get names of their own.
std::string TemporaryBase(const std::string& base) {
    if (base.size() < kMaxBase)
        return base;
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : base) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "~%08x", static_cast<unsigned>(hash));
    return base.substr(0, kMaxBase - 9) + suffix;
}

} // namespace

std::string TemporaryName(const std::string& target, const std::string& token, const char* role) {
    return FolderOf(target) + "." + TemporaryBase(BaseOf(target)) + kTag + token + "." + role;
}

namespace {

struct Temporary {
    std::string name; // in its folder
    std::string base; // the target's name, shortened to kMaxBase when it is longer
    std::string token;
    std::string role;
};

bool ParseTemporaryName(const std::string& name, Temporary& temporary) {
    const auto tag = name.rfind(kTag);
    if (name.size() < 2 || name[0] != '.' || tag == std::string::npos || tag < 2)
        return false;
    const auto tokenStart = tag + std::string_view(kTag).size();
    if (name.size() < tokenStart + kTokenLength + 2 || name[tokenStart + kTokenLength] != '.')
        return false;
    const std::string token = name.substr(tokenStart, kTokenLength);
    if (!std::all_of(token.begin(), token.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }))
        return false;
    const std::string role = name.substr(tokenStart + kTokenLength + 1);
    if (role != "tmp" && role != "new" && role != "old" && role != "none" && role != "keep")
        return false;
    temporary = {name, name.substr(1, tag - 1), token, role};
    return true;
}

std::vector<Temporary> TemporariesIn(const std::string& folder) {
    std::vector<Temporary> found;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        Temporary temporary;
        if (ParseTemporaryName(entry->d_name, temporary))
            found.push_back(std::move(temporary));
    }
    ::closedir(dir);
    return found;
}

// The temporaries this process is writing: on file systems whose locks belong to the process
// (NFS), a lock of our own does not keep our own scan away from them.
std::mutex liveMutex;
std::set<std::pair<dev_t, ino_t>> liveTemporaries;

} // namespace

void MarkLive(int fd, bool live) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    const std::lock_guard lock(liveMutex);
    if (live)
        liveTemporaries.insert({st.st_dev, st.st_ino});
    else
        liveTemporaries.erase({st.st_dev, st.st_ino});
}

namespace {

bool IsLive(const struct stat& st) {
    const std::lock_guard lock(liveMutex);
    return liveTemporaries.count({st.st_dev, st.st_ino}) > 0;
}

// Puts back or finishes what the save of one token left in `folder`, whose "tmp" and "new"
// files the caller holds locked.
void RecoverSave(const std::string& folder, const std::vector<Temporary>& files) {
    std::set<std::string> notReplaced;
    for (const Temporary& file : files)
        if (file.role == "new")
            notReplaced.insert(file.base);
    const bool complete = notReplaced.empty();
    const auto path = [&](const std::string& name) { return folder + "/" + name; };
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
            // Puts the earlier file back; a backup that is a second name of the target
            // is simply removed.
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

// Removes the temporaries of saves into `folder` whose owners are gone, putting back the
// earlier files of a save that was killed half-way. `now` is the folder's own clock.
void RemoveStaleTemporaries(const std::string& folder, time_t now) {
    std::map<std::string, std::vector<Temporary>> saves;
    for (Temporary& temporary : TemporariesIn(folder)) {
        struct stat st {};
        if (::lstat((folder + "/" + temporary.name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            saves[temporary.token].push_back(std::move(temporary));
    }
    for (const auto& [token, files] : saves) {
        std::vector<int> locks;
        bool inUse = false;
        for (const Temporary& file : files) {
            if (file.role == "keep") {
                inUse = true; // a save across folders: no one folder can tell how it ended
                break;
            }
            if (file.role != "tmp" && file.role != "new")
                continue;
            // One that cannot be opened, or that went away since the folder was read, may
            // belong to a save that is still going on: the next save will look again.
            const int fd = ::open((folder + "/" + file.name).c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                inUse = true;
                break;
            }
            locks.push_back(fd);
            struct stat st {};
            if (::fstat(fd, &st) != 0 || IsLive(st)) {
                inUse = true;
                break;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
                (errno == EWOULDBLOCK || st.st_ctime > now - kUnlockedStaleSeconds)) {
                inUse = true;
                break;
            }
        }
        if (!inUse)
            RecoverSave(folder, files);
        for (const int fd : locks)
            ::close(fd);
    }
}

// Puts finished files in place together: each is named in its folder, each earlier target is
// kept reachable under a backup name (a second hard link, or renamed away where the file system
// has no hard links), then the new files replace their targets. A failure puts every earlier
// file back; a kill leaves the names from which the next save into the folder does the same.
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
            throw;
        }
        RemoveBackups();
        for (const std::string& folder : folders)
            SyncFolder(folder);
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
        const int result = file.scratchName_.empty() ? SysLinkUnnamed(file.fd_, name)
                                                     : SysRename(file.scratchName_, name);
        if (result != 0)
            RaiseInOutError(errno);
        entry.newName = name;
        file.scratchName_ = name;
    }

    static void KeepEarlierFile(Entry& entry, const std::string& token, bool acrossFolders) {
        const std::string& target = entry.file->target_;
        // Checked again: the folder may have changed since the file was begun.
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                RaiseIsFolder(entry.file->fileName_);
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
                RaiseInOutError(errno);
            entry.backupName = TemporaryName(target, token, acrossFolders ? "keep" : "old");
            entry.backup = SysLink(target, entry.backupName) == 0 ? Backup::Linked : Backup::ToMove;
            return;
        }
        if (errno != ENOENT)
            RaiseCreateError(errno, target);
        entry.backupName = TemporaryName(target, token, "none");
        const int fd = SysCreate(entry.backupName);
        if (fd < 0) {
            const int error = errno;
            entry.backupName.clear();
            RaiseCreateError(error, target);
        }
        ::close(fd);
        entry.backup = Backup::Marker;
    }

    static void Replace(Entry& entry) {
        TextFileWriter& file = *entry.file;
        if (entry.backup == Backup::ToMove) {
            if (SysRename(file.target_, entry.backupName) != 0)
                RaiseInOutError(errno);
            entry.backup = Backup::Moved;
        }
        if (SysRename(entry.newName, file.target_) != 0)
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
    std::vector<std::string> names;
    for (const Temporary& temporary : TemporariesIn(folder))
        names.push_back(temporary.name);
    std::sort(names.begin(), names.end());
    return names;
}
