// What the event pumps of every system share: handling what is pending, and the wait on Qt's
// own timer.
#include "platform/EventPumpQtWait.h"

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

void WaitForEventsByQtTimer(Clock::time_point deadline) {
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
