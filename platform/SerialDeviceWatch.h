// Notices of serial devices plugged in or removed, so that a list of them can follow the
// machine: its descriptor becomes readable when a notice arrives, and TakeNotices() reads them.
#pragma once

#include <memory>

class SerialDeviceWatch {
public:
    virtual ~SerialDeviceWatch() = default;
    // Readable (poll, QSocketNotifier) while a notice waits; never blocks a reader.
    virtual int Descriptor() const = 0;
    // Reads every notice that waits; true when one was of a terminal device.
    virtual bool TakeNotices() = 0;
};

// Nothing when the machine gives no notices (no netlink socket may be opened).
std::unique_ptr<SerialDeviceWatch> WatchSerialDevices();
