#include "platform/BackgroundAppender.h"

#include "platform/WriteFully.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};

// Less than a second, so that with the sync itself an append is durable within one.
constexpr auto kSyncAfter = std::chrono::milliseconds(900);

// The first room mapped; it doubles as the file grows.
constexpr size_t kFirstMapSize = 64 * 1024;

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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    // A file left by a crash: the zeros of its mapping and a line cut short are no record.
    const off_t whole = WholeLinesLength(fd);
    if (whole < 0 || ::ftruncate(fd, whole) != 0) {
        error = errno != 0 ? errno : EIO;
        ::close(fd);
        return false;
    }
    length_ = static_cast<size_t>(whole);
    fd_ = fd;
    fileName_ = fileName;
    threadRunning_ = true;
    syncer_ = std::thread([this] { SyncerLoop(); });
    return true;
}

BackgroundAppender::~BackgroundAppender() {
    Finish();
    if (fd_ >= 0)
        ::close(fd_);
}

void BackgroundAppender::Append(std::string_view text) {
    if (fd_ < 0 || text.empty() || error_.load() != 0)
        return;
    // The first append goes by write(), so that a file that cannot be written is found at once.
    if (threadRunning_ && length_ > 0 && MapRoom(text.size())) {
        std::memcpy(map_ + length_, text.data(), text.size());
    } else if (const int failure =
                   WriteFully(fd_, text.data(), text.size(), writeFunction.load())) {
        error_.store(failure);
        return;
    }
    length_ += text.size();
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

bool BackgroundAppender::MapRoom(size_t more) {
    if (mapRefused_)
        return false;
    if (map_ != nullptr && length_ + more <= mapSize_)
        return true;
    size_t size = mapSize_ == 0 ? kFirstMapSize : mapSize_;
    while (size < length_ + more)
        size *= 2;
    // Blocks allocated ahead, so that a store into the mapping never needs the disk to find
    // room (a full disk would end the program with SIGBUS); where they cannot be, plain writes,
    // which also say when the disk is full.
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(size)) != 0) {
        Unmap();
        mapRefused_ = true;
        return false;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        Unmap();
        mapRefused_ = true;
        return false;
    }
    if (map_ != nullptr)
        ::munmap(map_, mapSize_);
    map_ = static_cast<char*>(map);
    mapSize_ = size;
    return true;
}

void BackgroundAppender::Unmap() {
    if (map_ != nullptr) {
        ::munmap(map_, mapSize_);
        map_ = nullptr;
        mapSize_ = 0;
    }
    if (::ftruncate(fd_, static_cast<off_t>(length_)) != 0 && error_.load() == 0)
        error_.store(errno);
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
    if (map_ != nullptr) {
        Unmap();
        Sync();
    }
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
    if (error_.load() != 0)
        return;
    if (::fdatasync(fd_) != 0)
        error_.store(errno);
}
