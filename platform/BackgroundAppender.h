// A file that grows by appends made on the caller's thread in memory only: a writer thread of
// its own writes out and syncs to the disk, in one go, what was appended, about 0.9 s after
// it was appended, so that the caller never waits for the disk. Used for the journal of a run,
// which must not slow the run it records: while nothing is pending the writer sleeps without
// a time limit (after a write it first waits one period for more), and only the append that
// finds it so asleep wakes it, so a steady run costs one wake-up a write, none per append.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

class BackgroundAppender {
public:
    // Creates `fileName` (never an existing one) and takes an exclusive lock on it that lasts
    // as long as this object, so that readers can tell a file in use from one left by a
    // program that ended. Returns false with `error` (an errno value) when it cannot.
    bool Create(const std::string& fileName, int& error);
    // Opens an existing file for appending under the same lock; false with `error` when the
    // file cannot be opened or another program holds its lock (EWOULDBLOCK).
    bool OpenExisting(const std::string& fileName, int& error);
    ~BackgroundAppender();

    // Queues `text`; cheap, never touches the disk, and durable within a second. Dropped once
    // a write has failed.
    void Append(std::string_view text);
    // Writes and syncs what is queued, then ends the writer thread; the file stays open and
    // locked. Later appends are written and synced at once by the caller's thread.
    void Finish();
    // The errno of the first failed write or sync, 0 while none has failed.
    int Error() const { return error_.load(); }
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& FileName() const { return fileName_; }

private:
    bool Open(const std::string& fileName, int flags, int& error);
    void WriterLoop();
    // Writes `text` out and syncs it; records the first failure.
    void WriteOut(const std::string& text);

    std::string fileName_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    std::chrono::steady_clock::time_point pendingSince_{}; // when `pending_` stopped being empty
    bool writerIdle_ = false;                              // asleep until an append wakes it
    bool stopping_ = false;
    bool threadRunning_ = false;
    std::atomic<int> error_{0};
    std::thread writer_;
};

// For tests: replaces the write and sync system calls of appenders (nullptr restores them), so
// that a full disk or a failing device can be injected.
using AppendWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetAppendWriteFunction(AppendWriteFunction write);
