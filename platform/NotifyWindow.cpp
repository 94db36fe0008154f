/*
 * Carries messages from other code to a window procedure through Qt's event queue. Each message
 * travels in a shared Delivery, wrapped in an event for the Receiver, which runs the procedure and
 * marks the Delivery finished. SendMessage is StartSending followed by FinishSending, which blocks
 * until that mark or a stop request. mutex_ guards receiver_, so nothing more is queued once
 * Release has taken it away.
 */
#include "platform/NotifyWindow.h"

#include "platform/EventPump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <condition_variable>

struct NotifyWindow::Delivery {
    TMessage message;
    std::stop_token stop;
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    bool handled = false;

    void Finish(bool wasHandled) {
        {
            std::lock_guard lock(mutex);
            finished = true;
            // Finish runs again from the event's destructor with false; the "or" keeps an earlier
            // true.
            handled = handled || wasHandled;
        }
        done.notify_all();
    }
};

namespace {
QEvent::Type DeliveryType() {
    // Each registerEventType call hands out a new number, so the static keeps the first for all
    // events.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
} // namespace

class NotifyWindow::DeliveryEvent : public QEvent {
public:
    explicit DeliveryEvent(std::shared_ptr<Delivery> d)
        : QEvent(DeliveryType()), delivery(std::move(d)) {}
    // A message that Qt discards with its receiver still releases its sender.
    ~DeliveryEvent() override { delivery->Finish(false); }
    std::shared_ptr<Delivery> delivery;
};

class NotifyWindow::Receiver : public QObject {
public:
    explicit Receiver(WndProc p) : proc(std::move(p)) {}

    bool event(QEvent* e) override {
        {
            // Pairs with the lock in Queue, so the event's contents are seen as published
            // (Qt's own hand-over is invisible to thread checkers).
            std::lock_guard lock(handoff);
        }
        if (e->type() != DeliveryType())
            return QObject::event(e);
        auto& d = *static_cast<DeliveryEvent*>(e)->delivery;
        bool handled = false;
        // A skipped message leaves handled false, but Finish below still releases its sender.
        if (!orphaned && !d.stop.stop_requested()) {
            ++depth;
            proc(d.message);
            --depth;
            handled = true;
        }
        d.Finish(handled);
        return true;
    }

    WndProc proc;
    std::mutex handoff;
    // Above zero while proc is on the stack, counting nested calls when proc lets further events
    // run; Release reads it to see whether it was called from inside proc.
    int depth = 0;
    bool orphaned = false;
};

std::shared_ptr<NotifyWindow> NotifyWindow::Allocate(WndProc proc) {
    std::shared_ptr<NotifyWindow> window(new NotifyWindow);
    window->receiver_ = new Receiver(std::move(proc));
    return window;
}

NotifyWindow::~NotifyWindow() {
    Release();
}

void NotifyWindow::Release() {
    Receiver* receiver;
    {
        // Taking the pointer out under the lock lets a second Release, such as the destructor's,
        // find null and return.
        std::lock_guard lock(mutex_);
        receiver = receiver_;
        receiver_ = nullptr;
    }
    if (receiver == nullptr)
        return;
    DropHeldEvents(receiver);
    // Deleting now would destroy the object whose event() is still running.
    if (receiver->depth > 0) {
        receiver->orphaned = true;
        // Deleting it later drops what is still queued for it; until then nothing is handled.
        receiver->deleteLater();
        return;
    }
    delete receiver;
}

bool NotifyWindow::Queue(const std::shared_ptr<Delivery>& delivery) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr || QCoreApplication::instance() == nullptr)
        return false;
    // event() gives this lock back before proc runs, so proc can itself queue messages.
    std::lock_guard handoff(receiver_->handoff);
    PostToMainThread(receiver_, new DeliveryEvent(delivery));
    return true;
}

bool NotifyWindow::WakeUp() {
    // Held to the end so that Release cannot take and delete the receiver while its thread is
    // looked up.
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr || QCoreApplication::instance() == nullptr)
        return false;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(receiver_->thread());
    if (dispatcher == nullptr)
        return false;
    dispatcher->wakeUp();
    return true;
}

// True says only that the message was queued; a stop request or Release can still drop it
// unhandled.
bool NotifyWindow::PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam,
                               std::stop_token stop) {
    auto delivery = std::make_shared<Delivery>();
    delivery->message = TMessage{msg, wParam, lParam, 0};
    delivery->stop = std::move(stop);
    return Queue(delivery);
}

std::shared_ptr<NotifyWindow::Sending>
NotifyWindow::StartSending(uint32_t msg, uint32_t wParam, int32_t lParam, std::stop_token stop) {
    auto delivery = std::make_shared<Delivery>();
    delivery->message = TMessage{msg, wParam, lParam, 0};
    delivery->stop = std::move(stop);
    if (!Queue(delivery))
        return nullptr;
    return delivery;
}

bool NotifyWindow::FinishSending(const std::shared_ptr<Sending>& sending) {
    if (!sending)
        return false;
    Delivery& delivery = *sending;
    std::unique_lock lock(delivery.mutex);
    // A stop request ends the wait with handled still false, even if proc is running just then;
    // the event's own reference keeps the Delivery alive for it.
    delivery.done.wait(lock, delivery.stop, [&] { return delivery.finished; });
    return delivery.handled;
}

bool NotifyWindow::Finished(const std::shared_ptr<Sending>& sending) {
    if (!sending)
        return true;
    std::lock_guard lock(sending->mutex);
    // A stopped sending counts as finished because FinishSending would no longer block on it.
    return sending->finished || sending->stop.stop_requested();
}

bool NotifyWindow::SendMessage(uint32_t msg, uint32_t wParam, int32_t lParam,
                               std::stop_token stop) {
    return FinishSending(StartSending(msg, wParam, lParam, std::move(stop)));
}
