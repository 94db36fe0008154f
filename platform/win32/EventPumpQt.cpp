// The event pump where Qt does not run on GLib (Windows): the waits are Qt's own, a millisecond
// timer and, for the last fraction of a millisecond, a sleep; events from worker threads are
// posted at once, so none is ever held back.
#include "platform/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

void ProcessMessages() {
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForEvents(std::chrono::milliseconds timeout) {
    WaitForEventsUntil(Clock::now() + timeout);
}

void WaitForEventsUntil(Clock::time_point deadline) {
    if (QCoreApplication::instance() == nullptr) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        ProcessMessages();
    } else {
        // The timer only exists to wake the dispatcher when nothing else arrives in time.
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        wake.start(left);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const auto rest = deadline - Clock::now();
    if (rest > Clock::duration::zero() && rest < std::chrono::milliseconds(1))
        std::this_thread::sleep_until(deadline);
}

void PostToMainThread(QObject* receiver, QEvent* event) {
    QCoreApplication::postEvent(receiver, event);
}

void DropHeldEvents(QObject*) {}
