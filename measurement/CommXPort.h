// The serial component as the port of a run. Header-only so that the measurement library
// itself does not depend on the component; whoever includes it links torvex_comm.
#pragma once

#include "comm/CommX.h"
#include "measurement/MeasurementPort.h"

class CommXPort final : public MeasurementPort {
public:
    // The bytes are taken from the driver as they come, so that a hang-up, which makes the
    // driver discard what it holds, finds them already read; the run polls for them.
    explicit CommXPort(TCustomCommX& comm) : comm_(comm) { comm_.SetWatchLine(true); }
    ~CommXPort() override { comm_.SetWatchLine(false); }
    CommXPort(const CommXPort&) = delete;
    CommXPort& operator=(const CommXPort&) = delete;

    void Close() override { comm_.Close(); }
    void Open() override { comm_.Open(); }
    bool SendString(const std::string& text) override { return comm_.SendString(text); }
    int32_t OutQueCount() override { return comm_.OutQueCount(); }
    void DiscardOutput() override { comm_.PurgeTrans(); }
    int32_t InQueCount() override { return comm_.InQueCount(); }
    int32_t ReadByte() override { return comm_.ReadByte(); }
    int32_t BitRate() const override { return comm_.BitRate(); }
    bool ConnectionLost() override { return comm_.ConnectionLost(); }
    void CancelRead() override { comm_.PurgeReceive(); }
    bool WakeOnArrival(bool wake) override { return comm_.SetWakeOnArrival(wake); }

private:
    TCustomCommX& comm_;
};
