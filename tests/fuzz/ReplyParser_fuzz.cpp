// Feeds arbitrary instrument replies through both receive loops: they must end on every input,
// with a store that holds exactly the values they report.
#include "measurement/ReceiveLoops.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The reply arrives in batches of a fixed size; optionally the queue counts one byte more than
// it holds, so that reads fail as they do after a receive timeout.
class FuzzPort final : public MeasurementPort {
public:
    FuzzPort(const uint8_t* data, size_t size, size_t batch, bool overCount)
        : data_(data), size_(size), batch_(batch), overCount_(overCount) {}

    void Close() override {}
    void Open() override {}
    bool SendString(const std::string& text) override {
        commanded_ = commanded_ || text.starts_with("@");
        return true;
    }
    int32_t BitRate() const override { return 9600; }
    bool ConnectionLost() override { return false; }
    void CancelRead() override {}
    int32_t InQueCount() override {
        if (commanded_ && waiting_ == 0 && next_ < size_) {
            waiting_ = std::min(batch_, size_ - next_) + (overCount_ ? 1 : 0);
        }
        return static_cast<int32_t>(waiting_);
    }
    int32_t ReadByte() override {
        if (!commanded_)
            return -1;
        if (waiting_ > 0)
            --waiting_;
        if (next_ >= size_ || (overCount_ && waiting_ == 0))
            return -1;
        return data_[next_++];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t batch_;
    bool overCount_;
    size_t next_ = 0;
    size_t waiting_ = 0;
    bool commanded_ = false;
};

class InstantClock final : public PaceClock {
public:
    uint32_t Ticks() override { return ticks_; }
    void ProcessMessages() override {}
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        ticks_ += static_cast<uint32_t>(timeout.count());
    }

private:
    uint32_t ticks_ = 0xFFFFFF00u; // close to the wrap of the tick count
};

class CountingObserver final : public ReceiveObserver {
public:
    void ShowCount(int32_t) override {}
    void ListLine(const std::string& line) override { listed += line.size(); }
    void ValueStored(int32_t number, double) override {
        if (number != ++stored)
            __builtin_trap();
    }
    size_t listed = 0;
    int32_t stored = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const size_t batch = data[1] % 64 + 1;
    const bool microsecond = (flags & 1) != 0;

    SamplingSettings settings;
    settings.ConvCode = std::to_string(((flags >> 1) & 3) % 3);
    settings.CountText = (flags & 8) != 0 ? "10000" : "10";
    if (microsecond) {
        settings.ModeLetter = "L";
        settings.IntervalUnit = 100;
        settings.TimeScale = 1000.0;
        settings.IntervalText = "1000";
    }
    const int32_t correction = (flags & 16) != 0 ? -99 : 0;

    FuzzPort port(data + 2, size - 2, batch, (flags & 32) != 0);
    InstantClock clock;
    CountingObserver observer;
    ReceiveLoops loops(settings, port, observer, clock);
    try {
        const ReceivedData received =
            microsecond ? loops.Receive_L(correction) : loops.Receive_C(correction);
        if (received.SampleCount != observer.stored ||
            received.Samples.size() != static_cast<size_t>(received.SampleCount) + 1)
            __builtin_trap();
    } catch (const Exception&) {
        // A field that is not a number or a reading too large for a double ends the run.
    }
    return 0;
}
