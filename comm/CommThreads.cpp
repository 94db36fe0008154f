#include "comm/CommThreads.h"

#include "platform/WorkerThreads.h"

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {
// How long a stopped thread keeps running before it ends.
constexpr auto kLinger = 1000ms;
} // namespace

TCommTransThread::TCommTransThread(std::shared_ptr<CommLink> Comm,
                                   std::shared_ptr<SerialPort> PortHandle,
                                   std::shared_ptr<NotifyWindow> NotifyWindow)
    : Comm_(std::move(Comm)), PortHandle_(std::move(PortHandle)),
      NotifyWindow_(std::move(NotifyWindow)) {}

void TCommTransThread::Resume() {
    StartWorkerThread([self = shared_from_this()] { self->Execute(); });
}

void TCommTransThread::PostBlock(Block block) {
    // The queue only fails when memory runs out; the block is then offered again.
    for (;;) {
        try {
            std::lock_guard lock(QueueLock_);
            Queue_.push_back(std::move(block));
            break;
        } catch (const std::bad_alloc&) {
            WakeEvent_.Set();
            std::this_thread::yield();
        }
    }
    WakeEvent_.Set();
}

bool TCommTransThread::TakeBlock(Block& block) {
    std::lock_guard lock(QueueLock_);
    if (Queue_.empty())
        return false;
    block = std::move(Queue_.front());
    Queue_.pop_front();
    return true;
}

void TCommTransThread::RtsBeforeSend() {
    switch (Comm_->FlowCtrl.load()) {
    case cfcHalfHigh:
        std::this_thread::sleep_for(100ms);
        PortHandle_->EscapeCommFunction(SETRTS);
        std::this_thread::sleep_for(10ms);
        break;
    case cfcHalfLow:
        std::this_thread::sleep_for(100ms);
        PortHandle_->EscapeCommFunction(CLRRTS);
        std::this_thread::sleep_for(10ms);
        break;
    default:
        break;
    }
}

void TCommTransThread::RtsAfterSend() {
    switch (Comm_->FlowCtrl.load()) {
    case cfcHalfHigh:
        std::this_thread::sleep_for(20ms);
        PortHandle_->EscapeCommFunction(CLRRTS);
        break;
    case cfcHalfLow:
        std::this_thread::sleep_for(20ms);
        PortHandle_->EscapeCommFunction(SETRTS);
        break;
    default:
        break;
    }
}

void TCommTransThread::Execute() {
    const std::stop_token stop = Terminate_.get_token();
    const std::stop_token closed = Comm_->Closed.get_token();
    for (;;) {
        WakeEvent_.Wait(100ms);
        bool burst = false;
        Block block;
        while (TakeBlock(block)) {
            int64_t unsent = 0;
            if (!Purging && !stop.stop_requested()) {
                if (!burst) {
                    burst = true;
                    RtsBeforeSend();
                }
                uint32_t written = 0;
                IoStatus status;
                {
                    std::lock_guard lock(Comm_->WriteLock);
                    status = PortHandle_->WriteFile(block.Data.get(),
                                                    static_cast<uint32_t>(block.Size), written);
                }
                // The wait happens outside WriteLock so that a purge can abort it.
                if (status == IoStatus::Pending)
                    status = PortHandle_->GetWriteResult(written);
                // A write that ended early (the write time-out) counts as finished; what it
                // did not send is counted, so that closing can tell it was never sent.
                const auto size = static_cast<uint32_t>(block.Size);
                const uint32_t sent = status == IoStatus::Failed ? 0 : std::min(written, size);
                if (sent < size && !Purging)
                    unsent = size - sent;
                if (status == IoStatus::Failed) {
                    uint32_t errors = 0;
                    if (PortHandle_->ClearCommError(errors, nullptr) &&
                        (errors & CommReportedErrors) != 0)
                        NotifyWindow_->PostMessage(WM_COMM_ERROR, 0,
                                                   int32_t(errors & CommReportedErrors), closed);
                }
            }
            const int32_t size = block.Size;
            block = Block{};
            std::lock_guard lock(Comm_->PendingLock);
            Comm_->Unsent += unsent;
            Comm_->PendingBytes = Comm_->PendingBytes - size > 0 ? Comm_->PendingBytes - size : 0;
            if (Comm_->PendingBlocks > 0)
                --Comm_->PendingBlocks;
        }
        if (burst)
            RtsAfterSend();
        if (stop.stop_requested())
            break;
    }
    LingerUnlessExiting(kLinger);
}

TCommReceiveThread::TCommReceiveThread(std::shared_ptr<SerialPort> PortHandle,
                                       std::shared_ptr<NotifyWindow> NotifyWindow)
    : PortHandle_(std::move(PortHandle)), NotifyWindow_(std::move(NotifyWindow)) {}

void TCommReceiveThread::Resume() {
    StartWorkerThread([self = shared_from_this()] { self->Execute(); });
}

void TCommReceiveThread::SetListening(bool listening) {
    if (Listening_.exchange(listening) != listening)
        ListeningChanged_.Set();
}

void TCommReceiveThread::Execute() {
    const std::stop_token stop = Terminate_.get_token();
    // The report of received characters still being handled. The thread takes up the wait for
    // it when its next line wait ends and before it reports anything else, so each report is
    // handled before the next, without a wake-up of its own for the hand-back.
    std::shared_ptr<NotifyWindow::Sending> receiving;
    for (;;) {
        if (!Listening_.load()) {
            // No handler would take a report: sleep until one is assigned or the port closes,
            // rather than wake for every character that the owner reads by itself anyway.
            if (receiving) {
                NotifyWindow::FinishSending(receiving);
                receiving.reset();
            }
            SyncEvent::WaitForAny(WaitEvent_, ListeningChanged_);
            if (stop.stop_requested())
                break;
            if (Listening_.load()) {
                // Line errors latched while nobody listened would have been reported to
                // nobody; they are dropped the same way.
                uint32_t dropped = 0;
                PortHandle_->ClearCommError(dropped, nullptr);
            }
            continue;
        }
        uint32_t mask = 0;
        // A failed wait (the device vanished) blocks until Close signals, never spins.
        if (!PortHandle_->WaitCommEvent(mask, WaitEvent_)) {
            if (!stop.stop_requested() && WakeOnArrival_.load())
                NotifyWindow_->WakeUp();
            WaitEvent_.Wait();
        }
        if (stop.stop_requested())
            break;
        // The bytes are already taken from the driver: an owner waiting for them looks now.
        if ((mask & EV_RXCHAR) && WakeOnArrival_.load())
            NotifyWindow_->WakeUp();
        // Characters that arrive while the last report of received characters still waits to
        // be handled are covered by it, as its handler asks for the queue when it runs: one
        // report, and no wait for it, for a batch of arrivals.
        if (receiving && mask == EV_RXCHAR && !NotifyWindow::Finished(receiving))
            continue;
        if (receiving) {
            NotifyWindow::FinishSending(receiving);
            receiving.reset();
        }
        if (stop.stop_requested())
            break;
        uint32_t errors = 0;
        if (PortHandle_->ClearCommError(errors, nullptr) && (errors & CommReportedErrors) != 0)
            NotifyWindow_->SendMessage(WM_COMM_ERROR, 0, int32_t(errors & CommReportedErrors),
                                       stop);
        if (mask & EV_BREAK)
            NotifyWindow_->SendMessage(WM_COMM_BREAK, 0, int32_t(mask), stop);
        if ((mask & EV_RXCHAR) && ReportsReceived_.load())
            receiving = NotifyWindow_->StartSending(WM_COMM_RECEIVE, 0, 0, stop);
    }
    PortHandle_->SetCommMask(0);
    LingerUnlessExiting(kLinger);
}
