// Notices of serial devices plugged in or removed, so that a list of them can follow the
// machine: Listen() names what the event loop calls when a notice arrives, and TakeNotices()
// reads them.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class SerialDeviceWatch {
public:
    SerialDeviceWatch();
    virtual ~SerialDeviceWatch();
    SerialDeviceWatch(const SerialDeviceWatch&) = delete;
    SerialDeviceWatch& operator=(const SerialDeviceWatch&) = delete;

    // Readable (poll, QSocketNotifier) while a notice waits; never blocks a reader. -1 where
    // the notices come as window messages (Windows).
    virtual int Descriptor() const { return -1; }
    // From now on the event loop of the calling thread calls `ready` while notices wait (never
    // from inside Listen or TakeNotices); `ready` then calls TakeNotices. By default through a
    // QSocketNotifier on Descriptor().
    virtual void Listen(std::function<void()> ready);
    // Reads every notice that waits; true when one was of a serial device.
    virtual bool TakeNotices() = 0;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Nothing when the machine gives no notices (no netlink socket may be opened).
std::unique_ptr<SerialDeviceWatch> WatchSerialDevices();
