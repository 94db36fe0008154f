// An instrument that always has its next values waiting, so only the pace and the work per value
// set the speed of a run.
#pragma once

#include "measurement/MeasurementPort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

class StreamPort final : public MeasurementPort {
public:
    // valueText(i) is the text of value i; the reply ends with the end marker.
    template <typename ValueText> StreamPort(int values, ValueText valueText) {
        reply_ = "x";
        for (int i = 0; i < values; ++i)
            reply_ += valueText(i) + ",";
        reply_ += "FIN,";
    }
    void Close() override {}
    void Open() override {}
    bool SendString(const std::string&) override { return true; }
    int32_t BitRate() const override { return 9600; }
    bool ConnectionLost() override { return false; }
    void CancelRead() override {}
    int32_t InQueCount() override {
        return static_cast<int32_t>(std::min<size_t>(reply_.size() - next_, 64));
    }
    int32_t ReadByte() override {
        return next_ < reply_.size() ? static_cast<unsigned char>(reply_[next_++]) : -1;
    }

private:
    std::string reply_;
    size_t next_ = 0;
};
