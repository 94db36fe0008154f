// The serial component as the port of a run. Header-only so that the measurement library
// itself does not depend on the component; whoever includes it links torvex_comm.
#pragma once

#include "comm/CommX.h"
#include "measurement/MeasurementPort.h"

class CommXPort final : public MeasurementPort {
public:
    explicit CommXPort(TCustomCommX& comm) : comm_(comm) {}

    void Close() override { comm_.Close(); }
    void Open() override { comm_.Open(); }
    bool SendString(const std::string& text) override { return comm_.SendString(text); }
    int32_t InQueCount() override { return comm_.InQueCount(); }
    int32_t ReadByte() override { return comm_.ReadByte(); }
    int32_t BitRate() const override { return comm_.BitRate(); }
    bool ConnectionLost() override { return comm_.ConnectionLost(); }
    void CancelRead() override { comm_.PurgeReceive(); }

private:
    TCustomCommX& comm_;
};
