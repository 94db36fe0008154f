// The hidden notification window of the serial component: worker threads hand it messages and
// its procedure runs them on the thread that allocated it (the main thread), through Qt's
// event loop. Posted messages are queued; a sent message makes the sender wait until it has
// been handled, or until the sender's stop is requested or the window is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class QObject;

struct TMessage {
    uint32_t Msg = 0;
    uint32_t WParam = 0;
    int32_t LParam = 0;
    int32_t Result = 0;
};

class NotifyWindow {
public:
    using WndProc = std::function<void(TMessage&)>;

    // Creates the window on the calling thread, which must run a Qt event loop.
    static std::shared_ptr<NotifyWindow> Allocate(WndProc proc);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    // Stops every delivery: queued messages are dropped and waiting senders released. Call on
    // the thread that allocated the window (also allowed from inside its procedure).
    void Release();

    // Queues the message and returns at once; false when the window is released. A message
    // whose `stop` was requested by the time it is delivered is dropped.
    bool PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam, std::stop_token stop = {});

    // Delivers the message and waits until it has been handled (true), or until `stop` is
    // requested or the window is released (false). Never call it on the window's own thread.
    bool SendMessage(uint32_t msg, uint32_t wParam, int32_t lParam, std::stop_token stop);

    // Ends the current wait for events of the window's thread (WaitForEvents, a pending
    // Read), without a message: an owner that waits for what a worker thread has just seen
    // looks again. False when the window is released.
    bool WakeUp();

    // SendMessage in two steps, so that the sender can start a wait of its own (for the next
    // line event) while the message is handled and take up the wait for it only when that wait
    // ends: one wake-up instead of two. Null when the window is released.
    struct Delivery; // a message on its way, opaque to senders
    using Sending = Delivery;
    std::shared_ptr<Sending> StartSending(uint32_t msg, uint32_t wParam, int32_t lParam,
                                          std::stop_token stop);
    // Waits until the message has been handled (true), or `stop` or the release (false).
    static bool FinishSending(const std::shared_ptr<Sending>& sending);
    // True once FinishSending would return at once.
    static bool Finished(const std::shared_ptr<Sending>& sending);

private:
    NotifyWindow() = default;
    class Receiver;
    class DeliveryEvent;
    bool Queue(const std::shared_ptr<Delivery>& delivery);

    std::mutex mutex_;
    Receiver* receiver_ = nullptr;
};
