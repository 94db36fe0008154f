// The result files' replacement on Linux (FileReplaceSystem.h): the temporaries' names, the
// scan of a folder, the locks that tell a save still going on, and the file-system calls.
#include "platform/Exceptions.h"
#include "platform/FileReplace.h"
#include "platform/FileReplaceSystem.h"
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
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Every temporary is named ".<target>.torvex-<token>.<role>" in its target's folder (the roles
// in FileReplace.cpp). The owner holds a lock on its "tmp" and "new" files, so a save that finds
// unlocked ones knows that their owner is gone.

constexpr const char* kTag = ".torvex-";
constexpr size_t kTokenLength = 12;
// A target name this long or longer is shortened in its temporaries' names, which then cannot
// tell where a backup belongs: a save killed half-way is then left for the operator to see.
constexpr size_t kMaxBase = NAME_MAX - (1 + 8 + kTokenLength + 1 + 4);
// Where the file system has no locks, a temporary this old is certainly no longer in use.
constexpr time_t kUnlockedStaleSeconds = 3600;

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

bool ParseTemporaryName(const std::string& name, SaveTemporary& temporary) {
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
    temporary = {name, name.substr(1, tag - 1), token, role, 0};
    return true;
}

std::vector<SaveTemporary> TemporariesIn(const std::string& folder) {
    std::vector<SaveTemporary> found;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        SaveTemporary temporary;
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

} // namespace

bool CarriesWholeBase(const SaveTemporary& temporary) {
    return temporary.base.size() < kMaxBase;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

std::vector<SaveTemporary> LeftTemporariesIn(const std::string& folder) {
    std::vector<SaveTemporary> left;
    for (SaveTemporary& temporary : TemporariesIn(folder)) {
        struct stat st {};
        if (::lstat(InFolder(folder, temporary.name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            left.push_back(std::move(temporary));
    }
    return left;
}

void IfSaveEnded(const std::string& folder, const std::string&,
                 const std::vector<SaveTemporary>& files, time_t now,
                 const std::function<void()>& recover) {
    std::vector<int> locks;
    bool inUse = false;
    for (const SaveTemporary& file : files) {
        if (file.role != "tmp" && file.role != "new")
            continue;
        // One that cannot be opened, or that went away since the folder was read, may belong
        // to a save that is still going on: the next save will look again.
        const int fd = ::open(InFolder(folder, file.name).c_str(),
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
        recover();
    for (const int fd : locks)
        ::close(fd);
}

int SysNameFinished(int fd, const std::string& scratchName, const std::string& name) {
    return scratchName.empty() ? SysLinkUnnamed(fd, name) : SysRename(scratchName, name);
}

bool ReplaceableTargetExists(const std::string& target, const std::string& fileName) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            RaiseIsFolder(fileName);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            RaiseInOutError(errno);
        return true;
    }
    if (errno != ENOENT)
        RaiseCreateError(errno, target);
    return false;
}

int SysCreateMarker(const std::string& name) {
    const int fd = SysCreate(name);
    if (fd < 0)
        return -1;
    ::close(fd);
    return 0;
}

int SysReplace(const std::string& from, const std::string& to) {
    return SysRename(from, to);
}

// A save here is told by the locks on its files (MarkLive), not by its token.
void MarkTokenLive(const std::string&, bool) {}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the names are in place, durability of the entries is a bonus
        ::close(fd);
    }
}

std::vector<std::string> TemporaryNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const SaveTemporary& temporary : TemporariesIn(folder))
        names.push_back(temporary.name);
    return names;
}
