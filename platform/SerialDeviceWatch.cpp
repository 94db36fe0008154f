/*
 * Runs the callback from the event loop whenever the descriptor is readable.
 */
#include "platform/SerialDeviceWatch.h"

#include <QSocketNotifier>
#include <utility>

SerialDeviceWatch::SerialDeviceWatch() = default;
// Defined here because unique_ptr needs the complete QSocketNotifier to delete it.
SerialDeviceWatch::~SerialDeviceWatch() = default;

void SerialDeviceWatch::Listen(std::function<void()> ready) {
    notifier_ = std::make_unique<QSocketNotifier>(Descriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [ready = std::move(ready)] { ready(); });
}
