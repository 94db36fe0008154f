// What every system shares: the appends, the syncer thread and the failure record. The
// system's calls (open and lock, allocate, sync, check) are in BackgroundAppenderFile.cpp and
// platform/win32/BackgroundAppenderFileWin32.cpp.
#include "platform/BackgroundAppender.h"

#include "platform/WriteFully.h"

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};

// Less than a second, so that with the sync itself an append is durable within one.
constexpr auto kSyncAfter = std::chrono::milliseconds(900);

} // namespace

void SetAppendWriteFunction(AppendWriteFunction write) {
    writeFunction.store(write);
}

void BackgroundAppender::Start(int fd, const std::string& fileName, int64_t length, uint64_t device,
                               uint64_t inode) {
    length_ = static_cast<size_t>(length);
    allocated_ = length;
    device_ = device;
    inode_ = inode;
    fd_ = fd;
    fileName_ = fileName;
    threadRunning_ = true;
    syncer_ = std::thread([this] { SyncerLoop(); });
}

void BackgroundAppender::Sync() {
    if (!marksPossible_.load())
        return;
    if (const int error = SyncData()) {
        Fail(error, false);
        return;
    }
    Check();
}

void BackgroundAppender::Check() {
    if (fd_ < 0 || !marksPossible_.load())
        return;
    // The length first: every byte counted in it was written before it was counted.
    const size_t length = length_.load();
    int64_t size = 0;
    if (!StillNamed(size)) {
        Fail(kAppendFileGone, false);
        return;
    }
    if (size < static_cast<int64_t>(length))
        Fail(kAppendFileCut, true);
}

void BackgroundAppender::Fail(int error, bool marks) {
    const std::lock_guard lock(mutex_);
    if (!marks)
        marksPossible_.store(false);
    if (error_.load() == 0)
        error_.store(error);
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
        if (const int failure = CutToWholeLines()) {
            Fail(failure, false);
            return;
        }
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
