#include "platform/BackgroundAppender.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::atomic<AppendWriteFunction> writeFunction{nullptr};

constexpr auto kWriteEvery = std::chrono::milliseconds(100);
constexpr auto kSyncEvery = std::chrono::seconds(1);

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
    lastSync_ = std::chrono::steady_clock::now();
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
        WriteOut(std::string(text), true);
        return;
    }
    const std::lock_guard lock(mutex_);
    pending_ += text;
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
            wake_.wait_for(lock, kWriteEvery, [this] { return stopping_; });
            batch.swap(pending_);
            stop = stopping_;
        }
        const bool syncDue = std::chrono::steady_clock::now() - lastSync_ >= kSyncEvery;
        WriteOut(batch, stop || syncDue);
        batch.clear();
        if (stop)
            return;
    }
}

void BackgroundAppender::WriteOut(const std::string& text, bool sync) {
    if (error_.load() != 0)
        return;
    if (!text.empty()) {
        if (const int failure = WriteAll(fd_, text.data(), text.size())) {
            error_.store(failure);
            return;
        }
        dirty_ = true;
    }
    if (sync && dirty_) {
        if (::fdatasync(fd_) != 0) {
            error_.store(errno);
            return;
        }
        dirty_ = false;
        lastSync_ = std::chrono::steady_clock::now();
    }
}
