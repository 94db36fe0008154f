#include "platform/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>

void ProcessMessages() {
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForEvents(std::chrono::milliseconds timeout) {
    if (QCoreApplication::instance() == nullptr) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    if (timeout.count() <= 0) {
        ProcessMessages();
        return;
    }
    // The timer only exists to wake the dispatcher when nothing else arrives in time.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(timeout);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
