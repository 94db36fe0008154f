// The event pump where Qt does not run on GLib (Windows): the waits are Qt's own, a millisecond
// timer and, for the last fraction of a millisecond, a sleep; events from worker threads are
// posted at once, so none is ever held back.
#include "platform/EventPump.h"
#include "platform/EventPumpQtWait.h"

#include <QCoreApplication>

void WaitForEventsUntil(std::chrono::steady_clock::time_point deadline) {
    WaitForEventsByQtTimer(deadline);
}

void PostToMainThread(QObject* receiver, QEvent* event) {
    QCoreApplication::postEvent(receiver, event);
}

void DropHeldEvents(QObject*) {}
