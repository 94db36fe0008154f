// The two worker threads of one opening of the port and the state they share with the
// component. Each thread holds that state itself, so it stays valid however long the thread
// lingers after the component closed the port or was destroyed.
#pragma once

#include "comm/CommX.h"
#include "platform/SyncEvent.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

struct CommLink {
    // Held around each write the transmit thread issues and each output purge.
    std::mutex WriteLock;
    // Guards PendingBytes and PendingBlocks.
    std::mutex PendingLock;
    int32_t PendingBytes = 0;
    int32_t PendingBlocks = 0;
    // Bytes of blocks written while not purging that did not reach the driver: a write that
    // failed or ended at the write time-out (the line held back by an XOFF, for one). Changes
    // with PendingBytes, under PendingLock, so that the two never count a byte twice.
    int64_t Unsent = 0;
    // The component's current FlowCtrl, read by the transmit thread around each burst.
    std::atomic<uint8_t> FlowCtrl{cfcRtsCts};
    // Requested by Close: reports of this opening that are still queued are dropped.
    std::stop_source Closed;
};

class TCommTransThread : public std::enable_shared_from_this<TCommTransThread> {
public:
    struct Block {
        std::unique_ptr<uint8_t[]> Data;
        int32_t Size = 0;
    };

    TCommTransThread(std::shared_ptr<CommLink> Comm, std::shared_ptr<SerialPort> PortHandle,
                     std::shared_ptr<NotifyWindow> NotifyWindow);
    // Starts the thread body; throws std::system_error when the thread cannot be created.
    void Resume();
    void Terminate() { Terminate_.request_stop(); }
    SyncEvent& WakeEvent() { return WakeEvent_; }
    // Hands a block to the thread, which owns it from now on.
    void PostBlock(Block block);

    // While set, blocks are freed without being written.
    std::atomic<bool> Purging{false};

private:
    void Execute();
    bool TakeBlock(Block& block);
    void RtsBeforeSend();
    void RtsAfterSend();

    std::shared_ptr<CommLink> Comm_;
    std::shared_ptr<SerialPort> PortHandle_;
    std::shared_ptr<NotifyWindow> NotifyWindow_;
    SyncEvent WakeEvent_;
    std::stop_source Terminate_;
    std::mutex QueueLock_;
    std::deque<Block> Queue_;
};

class TCommReceiveThread : public std::enable_shared_from_this<TCommReceiveThread> {
public:
    TCommReceiveThread(std::shared_ptr<SerialPort> PortHandle,
                       std::shared_ptr<NotifyWindow> NotifyWindow);
    void Resume();
    // Also releases a report the thread is waiting on, so it never waits for a closed port.
    void Terminate() { Terminate_.request_stop(); }
    SyncEvent& WaitEvent() { return WaitEvent_; }
    // Whether the component has a handler for the reports. Without one every report would be
    // dropped unhandled, so the thread sleeps instead of waking for each line event.
    void SetListening(bool listening);
    // Whether received characters have a handler. Without one, the thread still takes the
    // bytes as its line wait ends but reports them to nobody: no wake-up of the main thread.
    void SetReportsReceived(bool reports) { ReportsReceived_.store(reports); }
    // While set, an arrival of characters or a failed line wait (a hang-up) wakes the main
    // thread's wait for events (no message, no event), so that an owner waiting for bytes
    // looks at once instead of again and again; while clear, nothing wakes it.
    void SetWakeOnArrival(bool wake) { WakeOnArrival_.store(wake); }

private:
    void Execute();

    std::shared_ptr<SerialPort> PortHandle_;
    std::shared_ptr<NotifyWindow> NotifyWindow_;
    SyncEvent WaitEvent_;
    std::stop_source Terminate_;
    std::atomic<bool> Listening_{false};
    std::atomic<bool> ReportsReceived_{false};
    std::atomic<bool> WakeOnArrival_{false};
    SyncEvent ListeningChanged_;
};
