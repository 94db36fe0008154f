#include "platform/BackgroundAppender.h"

#include "platform/WriteFully.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};

// Less than a second, so that with the write and the sync an append is durable within one.
constexpr auto kWriteAfter = std::chrono::milliseconds(900);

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
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
}

BackgroundAppender::~BackgroundAppender() {
    Finish();
    if (fd_ >= 0)
        ::close(fd_);
}

void BackgroundAppender::Append(std::string_view text) {
    if (fd_ < 0 || error_.load() != 0)
        return;
    if (!threadRunning_) {
        WriteOut(std::string(text));
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (pending_.empty())
            pendingSince_ = std::chrono::steady_clock::now();
        pending_ += text;
        wake = writerIdle_;
        writerIdle_ = false;
    }
    // Only an append that finds the writer asleep without a time limit wakes it, so that a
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
    writer_.join();
    threadRunning_ = false;
}

void BackgroundAppender::WriterLoop() {
    std::string batch;
    bool afterWrite = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!afterWrite && pending_.empty() && !stopping_) {
            writerIdle_ = true;
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            writerIdle_ = false;
        }
        // A write is due one period after the oldest pending append. Right after a write, with
        // nothing pending yet, the writer waits one period for more before it goes idle: a
        // steady run keeps appending, and then each write costs a single wake-up.
        const auto now = std::chrono::steady_clock::now();
        const auto due = (pending_.empty() ? now : pendingSince_) + kWriteAfter;
        wake_.wait_until(lock, due, [this] { return stopping_; });
        if (pending_.empty() && !stopping_) {
            afterWrite = false; // nothing came within a period: the writer goes idle
            continue;
        }
        afterWrite = true;
        batch.swap(pending_);
        const bool stop = stopping_;
        lock.unlock();
        WriteOut(batch);
        batch.clear();
        if (stop)
            return;
        lock.lock();
    }
}

void BackgroundAppender::WriteOut(const std::string& text) {
    if (text.empty() || error_.load() != 0)
        return;
    if (const int failure = WriteFully(fd_, text.data(), text.size(), writeFunction.load())) {
        error_.store(failure);
        return;
    }
    if (::fdatasync(fd_) != 0)
        error_.store(errno);
}
