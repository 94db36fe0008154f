// A file that grows by appends, each handed to the kernel at once by the caller's thread, so
// that a crash of the program (kill -9, abort, the display gone) loses nothing appended; a
// syncer thread of its own makes the appends durable on the disk with one fdatasync about
// 0.9 s after the first unsynced one, so that the caller never waits for the disk and a power
// cut loses at most the last second. Used for the journal of a run, which must not slow the
// run it records: after the first append the file is extended by allocated blocks and mapped
// shared, so that an append is a copy into the kernel's page cache without a system call (a
// write() would update the file's inode every time); while nothing is unsynced the syncer
// sleeps without a time limit, and only the append that finds it so asleep wakes it. A file
// left by a crash ends in zeros after its last line; OpenExisting cuts them off, with a line
// that the crash cut short.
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

    // Writes `text` to the file (to the kernel, not yet to the disk) and has it synced within
    // a second. Dropped once a write has failed.
    void Append(std::string_view text);
    // Syncs what is unsynced, then ends the syncer thread; the file stays open and locked.
    // Later appends are synced at once by the caller's thread.
    void Finish();
    // The errno of the first failed write or sync, 0 while none has failed.
    int Error() const { return error_.load(); }
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& FileName() const { return fileName_; }

private:
    bool Open(const std::string& fileName, int flags, int& error);
    void SyncerLoop();
    // Syncs the file; records the first failure.
    void Sync();
    // Makes room for `more` bytes in the mapping, mapping the file first; false when the file
    // cannot be mapped (the appends then go by write()).
    bool MapRoom(size_t more);
    // Ends the mapping and cuts the file to what was appended.
    void Unmap();

    std::string fileName_;
    int fd_ = -1;
    char* map_ = nullptr;
    size_t mapSize_ = 0;
    size_t length_ = 0;       // the bytes appended so far, the file's true length
    bool mapRefused_ = false; // the file system cannot allocate ahead: plain writes
    std::mutex mutex_;
    std::condition_variable wake_;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point unsyncedSince_{}; // the first write since the last sync
    bool syncerIdle_ = false;                               // asleep until an append wakes it
    bool stopping_ = false;
    bool threadRunning_ = false;
    std::atomic<int> error_{0};
    std::thread syncer_;
};

// For tests: replaces the write system call of appenders (nullptr restores it), so that a full
// disk or a failing device can be injected.
using AppendWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetAppendWriteFunction(AppendWriteFunction write);
