#include "platform/BackgroundAppender.h"

#include "platform/WriteFully.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};

// Less than a second, so that with the sync itself an append is durable within one.
constexpr auto kSyncAfter = std::chrono::milliseconds(900);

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
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | flags, 0644);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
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
    if (const int failure = WriteFully(fd_, text.data(), text.size(), writeFunction.load())) {
        error_.store(failure);
        return;
    }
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
