// A file that grows by appends, each handed to the kernel at once by the caller's thread with
// one write(), so that a crash of the program (kill -9, abort, the display gone) loses nothing
// appended; a syncer thread of its own makes the appends durable on the disk with one
// fdatasync about 0.9 s after the first unsynced one, so that the caller never waits for the
// disk and a power cut loses at most the last second. While nothing is unsynced the syncer
// sleeps without a time limit, and only the append that finds it so asleep wakes it.
//
// Nothing that happens to the file can stop the program: the file is never mapped, so that a
// file cut short, removed, on a full disk or on a device that is gone only makes a write fail.
// Blocks are allocated ahead of the file's end, and a last room of them is kept for the marks
// that end its record: when no more blocks can be had, the appends stop and the marks still
// fit. After each sync the syncer checks that the file still is what was appended to it and
// that its name still leads to it; a file cut short, removed or replaced takes no more appends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

// Error() for a file that someone else cut short while it was appended to.
constexpr int kAppendFileCut = -1;
// Error() for a file whose name no longer leads to it (removed, moved or replaced).
constexpr int kAppendFileGone = -2;

class BackgroundAppender {
public:
    // Creates `fileName` (never an existing one) and takes an exclusive lock on it that lasts
    // as long as this object, so that readers can tell a file in use from one left by a
    // program that ended. Returns false with `error` (an errno value) when it cannot.
    bool Create(const std::string& fileName, int& error);
    // Opens an existing file for appending under the same lock; false with `error` when the
    // file cannot be opened or another program holds its lock (EWOULDBLOCK). A line that a
    // crash cut short at its end is cut off, so that an append starts a line.
    bool OpenExisting(const std::string& fileName, int& error);
    ~BackgroundAppender();

    // Writes `text` to the file (to the kernel, not yet to the disk) and has it synced within
    // a second. Dropped once the file has failed in any way.
    void Append(std::string_view text);
    // The same for a mark that ends the file's record: it also reaches a file that failed for
    // want of room (into the room kept for it) or that someone cut short (after its last
    // whole line); dropped once a write failed or the file is gone.
    void AppendMark(std::string_view text);
    // Syncs what is unsynced, then ends the syncer thread; the file stays open and locked.
    // Later appends are synced and checked at once by the caller's thread.
    void Finish();
    // 0 while the file takes appends; else the errno of the first failed write, sync or
    // allocation, kAppendFileCut or kAppendFileGone.
    int Error() const { return error_.load(); }
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& FileName() const { return fileName_; }

private:
    bool Open(const std::string& fileName, int flags, int& error);
    // Takes the opened file `fd`, whole up to `length`, with its identity, and starts the
    // syncer.
    void Start(int fd, const std::string& fileName, int64_t length, uint64_t device,
               uint64_t inode);
    void SyncerLoop();
    // After a write: synced at once without the syncer, else within a period.
    void Written();
    // Syncs the file and checks it; records the first failure.
    void Sync();
    // Records that the file is cut short or gone.
    void Check();
    // The system's sync of the appended bytes: 0 or an errno value.
    int SyncData();
    // Whether the file held is still there under its name; `size` its length.
    bool StillNamed(int64_t& size);
    // Cuts the file back after its last whole line; 0 or the errno of the failure.
    int CutToWholeLines();
    // Allocates blocks for `more` bytes and the room for the marks; false when the disk has
    // none (errno set).
    bool Room(size_t more);
    // Records the first failure; `marks`: the marks may still be written.
    void Fail(int error, bool marks);
    bool WriteOut(std::string_view text);

    std::string fileName_;
    int fd_ = -1;
    uint64_t device_ = 0; // the file's identity: device and inode, or volume and file index
    uint64_t inode_ = 0;
    std::atomic<size_t> length_{0}; // the bytes appended so far, the file's true length
    int64_t allocated_ = 0;         // the blocks allocated from the start of the file
    bool allocating_ = true;        // false where the file system allocates nothing ahead
    bool cutBack_ = false; // a file cut short was cut back to its last whole line (caller's thread)
    std::mutex mutex_;
    std::condition_variable wake_;
    bool unsynced_ = false;
    std::chrono::steady_clock::time_point unsyncedSince_{}; // the first write since the last sync
    bool syncerIdle_ = false;                               // asleep until an append wakes it
    bool stopping_ = false;
    bool threadRunning_ = false;
    std::atomic<int> error_{0};
    std::atomic<bool> marksPossible_{true};
    std::thread syncer_;
};

// For tests: replace the write and fallocate system calls of appenders (nullptr restores
// them), so that a full disk or a failing device can be injected.
using AppendWriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
void SetAppendWriteFunction(AppendWriteFunction write);
using AppendAllocateFunction = int (*)(int fd, int mode, off_t offset, off_t length);
void SetAppendAllocateFunction(AppendAllocateFunction allocate);
