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
    template <typename ValueText> StreamPort(int values, ValueText valueText) : reply_(1, 'x') {
        for (int i = 0; i < values; ++i) {
            reply_ += valueText(i);
            reply_ += ',';
        }
        reply_ += "FIN,";
    }
    void Close() override {}
    void Open() override {}
    // The break that the run sends before its command is answered at once, as an idle
    // instrument answers it; the values follow the command.
    bool SendString(const std::string& text) override {
        if (text.starts_with("@"))
            commanded_ = true;
        else if (text == "B\r" && !commanded_)
            idleAnswer_ += 'B';
        return true;
    }
    int32_t BitRate() const override { return 9600; }
    bool ConnectionLost() override { return false; }
    void CancelRead() override {}
    int32_t InQueCount() override {
        if (!commanded_)
            return static_cast<int32_t>(idleAnswer_.size());
        return static_cast<int32_t>(std::min<size_t>(reply_.size() - next_, 64));
    }
    int32_t ReadByte() override {
        if (!commanded_) {
            if (idleAnswer_.empty())
                return -1;
            const unsigned char c = static_cast<unsigned char>(idleAnswer_.front());
            idleAnswer_.erase(0, 1);
            return c;
        }
        return next_ < reply_.size() ? static_cast<unsigned char>(reply_[next_++]) : -1;
    }

private:
    std::string reply_;
    std::string idleAnswer_;
    size_t next_ = 0;
    bool commanded_ = false;
};
