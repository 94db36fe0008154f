// The appender's system calls on Linux: open with flock, fallocate ahead, fdatasync, and the
// file's identity by device and inode.
#include "platform/BackgroundAppender.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<AppendAllocateFunction> allocateFunction{nullptr};

// The room kept at the end for the marks that end a record, and the blocks allocated at once.
constexpr off_t kMarkRoom = 8 * 1024;
constexpr off_t kAllocateStep = 32 * 1024;

int Allocate(int fd, int mode, off_t offset, off_t length) {
    if (const AppendAllocateFunction allocate = allocateFunction.load())
        return allocate(fd, mode, offset, length);
    return ::fallocate(fd, mode, offset, length);
}

// The length of `fd`'s bytes up to and with its last line end: what a crash left whole.
off_t WholeLinesLength(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return -1;
    char buffer[4096];
    off_t end = info.st_size;
    while (end > 0) {
        const off_t start = end > off_t{sizeof buffer} ? end - off_t{sizeof buffer} : 0;
        const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(end - start), start);
        if (got != end - start)
            return -1;
        for (ssize_t i = got; i > 0; --i)
            if (buffer[i - 1] == '\n')
                return start + i;
        end = start;
    }
    return 0;
}

} // namespace

bool BackgroundAppender::Create(const std::string& fileName, int& error) {
    return Open(fileName, O_CREAT | O_EXCL, error);
}

bool BackgroundAppender::OpenExisting(const std::string& fileName, int& error) {
    return Open(fileName, 0, error);
}

bool BackgroundAppender::Open(const std::string& fileName, int flags, int& error) {
    const int fd = ::open(fileName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | flags, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    // A file left by a crash: a line cut short is no record. (Files of earlier versions also
    // end in the zeros of the room they kept ahead.)
    const off_t whole = WholeLinesLength(fd);
    if (whole < 0 || (whole != info.st_size && ::ftruncate(fd, whole) != 0)) {
        error = errno != 0 ? errno : EIO;
        ::close(fd);
        return false;
    }
    Start(fd, fileName, whole, info.st_dev, info.st_ino);
    return true;
}

BackgroundAppender::~BackgroundAppender() {
    Finish();
    if (fd_ < 0)
        return;
    // The blocks allocated beyond the end are given back.
    struct stat info {};
    const off_t length = static_cast<off_t>(length_.load());
    if (allocated_ > length && ::fstat(fd_, &info) == 0 && info.st_size == length)
        (void)Allocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, length,
                       allocated_ - length);
    ::close(fd_);
}

bool BackgroundAppender::Room(size_t more) {
    const off_t needed = static_cast<off_t>(length_.load() + more) + kMarkRoom;
    if (!allocating_ || needed <= allocated_)
        return true;
    const off_t target = needed + kAllocateStep;
    if (Allocate(fd_, FALLOC_FL_KEEP_SIZE, 0, target) == 0) {
        allocated_ = target;
        return true;
    }
    if (errno == ENOSPC || errno == EDQUOT)
        return false;
    allocating_ = false; // a file system that allocates nothing ahead: plain writes
    return true;
}

int BackgroundAppender::SyncData() {
    return ::fdatasync(fd_) == 0 ? 0 : errno;
}

bool BackgroundAppender::StillNamed(int64_t& size) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) != 0 || held.st_nlink == 0 || ::stat(fileName_.c_str(), &named) != 0 ||
        named.st_dev != device_ || named.st_ino != inode_)
        return false;
    size = held.st_size;
    return true;
}

void SetAppendAllocateFunction(AppendAllocateFunction allocate) {
    allocateFunction.store(allocate);
}

int BackgroundAppender::CutToWholeLines() {
    const off_t whole = WholeLinesLength(fd_);
    if (whole < 0 || ::ftruncate(fd_, whole) != 0)
        return errno != 0 ? errno : EIO;
    length_ = static_cast<size_t>(whole);
    return 0;
}
