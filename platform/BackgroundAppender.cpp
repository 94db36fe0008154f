#include "platform/BackgroundAppender.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};

// Less than a second, so that with the write and the sync an append is durable within one.
constexpr auto kWriteAfter = std::chrono::milliseconds(900);

// Returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const AppendWriteFunction hook = writeFunction.load();
        const ssize_t written = hook ? hook(fd, data, size) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC; // a write that makes no progress means no room is left
        data += written;
        size -= static_cast<size_t>(written);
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
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        first = pending_.empty();
        if (first)
            pendingSince_ = std::chrono::steady_clock::now();
        pending_ += text;
    }
    // Only the first append after a write can find the writer asleep without a time limit.
    if (first)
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
    for (;;) {
        bool stop = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // The appends of the coming second join the first one in a single write and sync.
            wake_.wait_until(lock, pendingSince_ + kWriteAfter, [this] { return stopping_; });
            batch.swap(pending_);
            stop = stopping_;
        }
        WriteOut(batch);
        batch.clear();
        if (stop)
            return;
    }
}

void BackgroundAppender::WriteOut(const std::string& text) {
    if (text.empty() || error_.load() != 0)
        return;
    if (const int failure = WriteAll(fd_, text.data(), text.size())) {
        error_.store(failure);
        return;
    }
    if (::fdatasync(fd_) != 0)
        error_.store(errno);
}
