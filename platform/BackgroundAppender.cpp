#include "platform/BackgroundAppender.h"

#include "platform/WriteFully.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};
std::atomic<AppendAllocateFunction> allocateFunction{nullptr};

// Less than a second, so that with the sync itself an append is durable within one.
constexpr auto kSyncAfter = std::chrono::milliseconds(900);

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

void SetAppendWriteFunction(AppendWriteFunction write) {
    writeFunction.store(write);
}

void SetAppendAllocateFunction(AppendAllocateFunction allocate) {
    allocateFunction.store(allocate);
}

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
    length_ = static_cast<size_t>(whole);
    allocated_ = whole;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    fd_ = fd;
    fileName_ = fileName;
    threadRunning_ = true;
    syncer_ = std::thread([this] { SyncerLoop(); });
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

void BackgroundAppender::Fail(int error, bool marks) {
    const std::lock_guard lock(mutex_);
    if (!marks)
        marksPossible_.store(false);
    if (error_.load() == 0)
        error_.store(error);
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

bool BackgroundAppender::WriteOut(std::string_view text) {
    if (const int failure = WriteFully(fd_, text.data(), text.size(), writeFunction.load())) {
        Fail(failure, false);
        return false;
    }
    length_.fetch_add(text.size());
    return true;
}

void BackgroundAppender::Append(std::string_view text) {
    if (fd_ < 0 || text.empty() || error_.load() != 0)
        return;
    if (!Room(text.size())) {
        Fail(errno, true); // the room kept for the marks is left for them
        return;
    }
    if (WriteOut(text))
        Written();
}

void BackgroundAppender::AppendMark(std::string_view text) {
    if (fd_ < 0 || text.empty() || !marksPossible_.load())
        return;
    const int error = error_.load();
    if (error == 0) {
        (void)Room(text.size()); // without room, the write itself says whether it fits
    } else if (error == kAppendFileCut && !cutBack_) {
        // After the last whole line of what someone else left, so that a mark starts a line.
        cutBack_ = true;
        const off_t whole = WholeLinesLength(fd_);
        if (whole < 0 || ::ftruncate(fd_, whole) != 0) {
            Fail(errno != 0 ? errno : EIO, false);
            return;
        }
        length_ = static_cast<size_t>(whole);
    }
    if (WriteOut(text))
        Written();
}

void BackgroundAppender::Written() {
    if (!threadRunning_) {
        Sync();
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (!unsynced_) {
            unsynced_ = true;
            unsyncedSince_ = std::chrono::steady_clock::now();
        }
        wake = syncerIdle_;
        syncerIdle_ = false;
    }
    // Only an append that finds the syncer asleep without a time limit wakes it, so that a
    // steady run costs no wake-up call per value.
    if (wake)
        wake_.notify_one();
}

void BackgroundAppender::Finish() {
    if (!threadRunning_)
        return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    syncer_.join();
    threadRunning_ = false;
    Check();
}

void BackgroundAppender::SyncerLoop() {
    bool afterSync = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!afterSync && !unsynced_ && !stopping_) {
            syncerIdle_ = true;
            wake_.wait(lock, [this] { return stopping_ || unsynced_; });
            syncerIdle_ = false;
        }
        // A sync is due one period after the first unsynced append. Right after a sync, with
        // nothing unsynced yet, the syncer waits one period for more before it goes idle: a
        // steady run keeps appending, and then each sync costs a single wake-up.
        const auto now = std::chrono::steady_clock::now();
        const auto due = (unsynced_ ? unsyncedSince_ : now) + kSyncAfter;
        wake_.wait_until(lock, due, [this] { return stopping_; });
        if (!unsynced_ && !stopping_) {
            afterSync = false; // nothing came within a period: the syncer goes idle
            continue;
        }
        afterSync = true;
        const bool sync = unsynced_;
        unsynced_ = false;
        const bool stop = stopping_;
        lock.unlock();
        if (sync)
            Sync();
        if (stop)
            return;
        lock.lock();
    }
}

void BackgroundAppender::Sync() {
    if (!marksPossible_.load())
        return;
    if (::fdatasync(fd_) != 0) {
        Fail(errno, false);
        return;
    }
    Check();
}

void BackgroundAppender::Check() {
    if (fd_ < 0 || !marksPossible_.load())
        return;
    // The length first: every byte counted in it was written before it was counted.
    const size_t length = length_.load();
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) != 0 || held.st_nlink == 0 || ::stat(fileName_.c_str(), &named) != 0 ||
        named.st_dev != device_ || named.st_ino != inode_) {
        Fail(kAppendFileGone, false);
        return;
    }
    if (held.st_size < static_cast<off_t>(length))
        Fail(kAppendFileCut, true);
}
