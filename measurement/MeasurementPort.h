// The operations of the serial component that a run uses, behind one narrow interface so that
// the receive loops run unchanged over the real port, a scripted fake and the fuzz target.
#pragma once

#include <cstdint>
#include <string>

class MeasurementPort {
public:
    virtual ~MeasurementPort() = default;

    // Does nothing when the port is closed.
    virtual void Close() = 0;
    // Opens the port with its current settings; raises the component's error on failure.
    virtual void Open() = 0;
    // Queues the bytes of `text` for sending; false when the port is closed.
    virtual bool SendString(const std::string& text) = 0;
    // Bytes queued for sending that have not yet left for the line (held back by an XOFF,
    // for one); 0 where that cannot be told.
    virtual int32_t OutQueCount() { return 0; }
    // Drops what is queued for sending, so that closing does not wait to send it.
    virtual void DiscardOutput() {}
    // Bytes waiting in the receive queue; 0 when the port is closed.
    virtual int32_t InQueCount() = 0;
    // One byte as 0 to 255, or -1 when none was read within the receive timeout.
    virtual int32_t ReadByte() = 0;
    // The line's bit rate, which sets how long the instrument takes to send a record.
    virtual int32_t BitRate() const = 0;
    // True once the open port has hung up or failed a read; a new Open clears it.
    virtual bool ConnectionLost() = 0;
    // Ends a pending read at once (it gives -1) and empties the receive queue.
    virtual void CancelRead() = 0;
    // While set, arriving bytes and a lost connection end the event wait of the loop at once
    // (PaceClock::WaitForEvents), so that a loop waiting for input need not look every
    // millisecond; true when the port does so. Ports that cannot give false and wake nothing.
    virtual bool WakeOnArrival(bool wake) {
        (void)wake;
        return false;
    }
};
