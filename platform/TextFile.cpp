#include "platform/TextFile.h"

#include "platform/Exceptions.h"
#include "platform/TextFileInternal.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The file-system calls, replaceable by tests.
TextFileSystemCalls calls;

void BeforeNameChange() {
    if (calls.beforeNameChange)
        calls.beforeNameChange();
}

} // namespace

const TextFileSystemCalls& TextFileCalls() {
    return calls;
}

int SysLink(const std::string& existing, const std::string& newName) {
    BeforeNameChange();
    return calls.link ? calls.link(existing.c_str(), newName.c_str())
                      : ::link(existing.c_str(), newName.c_str());
}

int SysRename(const std::string& from, const std::string& to) {
    BeforeNameChange();
    return calls.rename ? calls.rename(from.c_str(), to.c_str())
                        : ::rename(from.c_str(), to.c_str());
}

int SysUnlink(const std::string& name) {
    BeforeNameChange();
    return ::unlink(name.c_str());
}

int SysCreate(const std::string& name) {
    BeforeNameChange();
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Gives an unnamed temporary file a name in its folder.
int SysLinkUnnamed(int fd, const std::string& name) {
    BeforeNameChange();
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno;
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    errno = error;
    return -1;
}

// The folder part of "dir/name" with its slash ("" for a bare name).
std::string FolderOf(const std::string& fileName) {
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// The folder to open or scan for "dir/name".
std::string FolderPath(const std::string& fileName) {
    const std::string folder = FolderOf(fileName);
    return folder.empty() ? std::string(".") : folder;
}

namespace {

// The folder of "dir/name" as the operator reads it, without its closing slash.
std::string ShownFolder(const std::string& fileName) {
    std::string folder = FolderPath(fileName);
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// Creating a file in a folder that does not exist is "path not found", not "file not found";
// the second line says which folder is missing.
[[noreturn]] void RaiseCreateError(int errnoValue, const std::string& target) {
    if (errnoValue == ENOENT)
        throw EInOutError(3, "フォルダー " + ShownFolder(target) + " がありません");
    if (errnoValue == ENOTDIR)
        throw EInOutError(3, ShownFolder(target) + " はフォルダーではありません");
    RaiseInOutError(errnoValue);
}

// A folder where the file should be: access denied, and why.
[[noreturn]] void RaiseIsFolder(const std::string& name) {
    throw EInOutError(InOutErrorCode(EISDIR), name + " はフォルダーです");
}

namespace {

constexpr const char* kNoConverter =
    "文字コードの変換器 CP932 がありません（glibc の gconv モジュール CP932 を入れてください）";

struct IconvHandle {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    IconvHandle() {
        if (calls.noCodePage932Converter) {
            errno = EINVAL;
        } else {
            cd = iconv_open("CP932", "UTF-8");
        }
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            const int error = errno;
            throw EInOutError(InOutErrorCode(error), kNoConverter);
        }
    }
    ~IconvHandle() {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

// The file that writing to `name` reaches: `name` itself, or where its chain of symbolic links
// ends (a dangling link gives the name it points to, which writing would create).
std::string ResolveLinks(const std::string& name) {
    std::string current = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0)
            return current;
        target.resize(static_cast<size_t>(length));
        current = target.front() == '/' ? target : FolderOf(current) + target;
    }
    RaiseInOutError(ELOOP);
}

} // namespace

std::string BaseOf(const std::string& fileName) {
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool FileExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ToCodePage932(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::unique_ptr<IconvHandle> converter;
    size_t pos = 0;
    while (pos < utf8.size()) {
        // ASCII is the same in code page 932, so only the other runs go through iconv.
        size_t end = pos;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80)
            ++end;
        out.append(utf8.substr(pos, end - pos));
        pos = end;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80)
            ++end;
        if (end == pos)
            continue;
        if (!converter)
            converter = std::make_unique<IconvHandle>();
        std::string run(utf8.substr(pos, end - pos));
        char* in = run.data();
        size_t inLeft = run.size();
        const size_t before = out.size();
        out.resize(before + run.size()); // never longer: 2+ UTF-8 bytes become at most 2 bytes
        char* outPtr = out.data() + before;
        size_t outLeft = run.size();
        if (iconv(converter->cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == EILSEQ || errno == EINVAL)
                RaiseNotInCodePage932();
            RaiseInOutError(errno);
        }
        out.resize(before + (run.size() - outLeft));
        pos = end;
    }
    return out;
}

bool SameTarget(const std::string& a, const std::string& b) {
    const std::string first = ResolveLinks(a);
    const std::string second = ResolveLinks(b);
    if (first == second)
        return true;
    struct stat x {
    }, y{};
    if (::stat(first.c_str(), &x) == 0 && ::stat(second.c_str(), &y) == 0)
        return SameInode(x, y); // two names of one file, too
    return BaseOf(first) == BaseOf(second) && ::stat(FolderPath(first).c_str(), &x) == 0 &&
           ::stat(FolderPath(second).c_str(), &y) == 0 && SameInode(x, y);
}

TextFileWriter::TextFileWriter(std::string fileName) : fileName_(std::move(fileName)) {
    // The same answers that creating or truncating the name itself would give.
    if (fileName_.empty())
        RaiseInOutError(ENOENT);
    if (fileName_.back() == '/')
        RaiseIsFolder(fileName_);
    target_ = ResolveLinks(fileName_);
    if (target_.back() == '/')
        RaiseIsFolder(fileName_);
    struct stat existing {};
    const bool existed = ::stat(target_.c_str(), &existing) == 0;
    if (existed && S_ISDIR(existing.st_mode))
        RaiseIsFolder(fileName_);
    if (existed && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        RaiseInOutError(errno);

    const std::string folder = FolderPath(target_);
    if (!calls.noUnnamedTemporaries) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // Old kernels take O_TMPFILE for O_DIRECTORY; some file systems have no unnamed files.
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            RaiseCreateError(errno, target_);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    for (int attempt = 0; fd_ < 0; ++attempt) {
        scratchName_ = TemporaryName(target_, NewToken(), "tmp");
        fd_ = SysCreate(scratchName_);
        if (fd_ < 0) {
            if (errno == EINTR || (errno == EEXIST && attempt < 100))
                continue;
            const int error = errno;
            scratchName_.clear();
            RaiseCreateError(error, target_);
        }
        // Locked before anyone can take it for a leftover; should another save have removed
        // it in between, a new name is taken.
        struct stat mine {};
        struct stat named {};
        const bool locked = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (!locked || ::fstat(fd_, &mine) != 0 || ::lstat(scratchName_.c_str(), &named) != 0 ||
            !SameInode(mine, named)) {
            ::close(fd_);
            fd_ = -1;
            if (attempt >= 100)
                RaiseInOutError(EEXIST);
        }
    }
    MarkLive(fd_, true);
    if (existed && S_ISREG(existing.st_mode)) {
        // A replaced file keeps its owner and permissions as far as this user may set them
        // (a change of owner clears set-id bits, so the mode comes last).
        if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0 &&
            ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) != 0) {
            // Another user's file in a group we are not in: the new one is ours alone.
        }
        ::fchmod(fd_, existing.st_mode & 07777);
    }
    struct stat own {};
    RemoveStaleTemporaries(folder, ::fstat(fd_, &own) == 0 ? own.st_mtime : ::time(nullptr));
}

TextFileWriter::~TextFileWriter() {
    if (fd_ >= 0) {
        MarkLive(fd_, false);
        ::close(fd_);
    }
    if (!committed_ && !scratchName_.empty())
        ::unlink(scratchName_.c_str());
}

void TextFileWriter::SyncWritten() {
    while (::fsync(fd_) != 0) {
        if (errno != EINTR)
            RaiseInOutError(errno);
    }
    // The file stays open: its lock tells other saves that it is in use until it is in place.
}

void CheckCodePage932Converter() {
    const IconvHandle converter;
}

void SetTextFileSystemCalls(const TextFileSystemCalls* replacement) {
    calls = replacement ? *replacement : TextFileSystemCalls{};
}
