#include "measurement/ReceiveLoops.h"

#include "measurement/NumText.h"
#include "platform/EventPump.h"
#include "platform/Exceptions.h"
#include "platform/Ticks.h"

#include <algorithm>
#include <thread>

namespace {

class SystemClock final : public PaceClock {
public:
    uint32_t Ticks() override { return GetTickCount(); }
    void ProcessMessages() override { ::ProcessMessages(); }
    // Waits to the start of the tick `timeout` ticks ahead rather than for `timeout` from now,
    // so that a wait for the tick count to pass a deadline ends as that tick begins.
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto target = floor<milliseconds>(now) + timeout;
        ::WaitForEvents(duration_cast<milliseconds>(target - now));
        const auto left = target - steady_clock::now();
        if (left > nanoseconds::zero() && left < milliseconds(1))
            std::this_thread::sleep_for(left);
    }
};

constexpr char kBreakAck = 'B';
constexpr char kCarriageReturn = '\r';
// Enough for the requested points without reserving ten times that up front.
constexpr int32_t kMaxReserve = 1 << 20;

} // namespace

PaceClock& SystemPaceClock() {
    static SystemClock clock;
    return clock;
}

ReceiveLoops::ReceiveLoops(SamplingSettings& settings, MeasurementPort& port,
                           ReceiveObserver& observer, PaceClock& clock)
    : settings_(settings), port_(port), observer_(observer), clock_(clock) {}

void ReceiveLoops::Delay(uint32_t ms, int32_t number) {
    const uint32_t deadline = clock_.Ticks() + ms;
    for (;;) {
        observer_.ShowCount(number);
        clock_.ProcessMessages();
        // Compared modulo 2^32 so that the wrap of the tick count neither ends a wait early
        // nor makes a deadline of 0xFFFFFFFF unreachable.
        const auto late = static_cast<int32_t>(clock_.Ticks() - deadline);
        if (late > 0 || stopRequested_)
            return;
        clock_.WaitForEvents(std::chrono::milliseconds(1 - static_cast<int64_t>(late)));
    }
}

ReceiveLoops::Preparation ReceiveLoops::Prepare(bool microsecond, int32_t correction) {
    stopRequested_ = false;
    port_.Close();
    port_.Open();

    settings_.CountParam = NumData(settings_.CountText);
    settings_.IntervalParam = SampI(settings_, settings_.IntervalText);
    observer_.ShowCommand(CommandText(settings_));

    std::string commandLine = "@" + settings_.ModeLetter + ",1,,,," + settings_.IntervalParam +
                              "," + settings_.CountParam + (microsecond ? ",1," : ",");
    commandLine += kCarriageReturn;

    // Widened so that the sums cannot overflow; the waits take them modulo 2^32 as the tick
    // count does.
    int64_t firstWait = 500;
    if (microsecond)
        firstWait = int64_t{StrToInt(
                        SamplingTime(settings_, settings_.CountText, settings_.IntervalText))} +
                    100;
    const int64_t pace = microsecond ? int64_t{6} + correction
                                     : int64_t{StrToInt(settings_.IntervalText)} + correction;

    Preparation preparation;
    preparation.pace = static_cast<uint32_t>(pace);
    preparation.requestedPoints = StrToInt(settings_.CountText);
    preparation.listingStep = preparation.requestedPoints > 9999 ? 100 : 10;

    port_.SendString(commandLine);
    Delay(static_cast<uint32_t>(firstWait), 1);
    return preparation;
}

void ReceiveLoops::Store(ReceivedData& data, const std::string& text, int32_t listingStep) {
    const double raw = StoreDouble(StrToFloat(text));
    // Read for every value so that a change of the conversion during a run applies at once.
    const double value = settings_.ConvCode == "0"
                             ? raw
                             : StoreDouble(static_cast<long double>(raw) / 2047.0L * 10.0L);
    data.Samples.push_back(value);
    const int32_t number = ++data.SampleCount;
    observer_.ValueStored(number, value);
    if (number % listingStep == 0)
        observer_.ListLine(IntToStr(number) + "＝" + FloatToStr(value));
}

void ReceiveLoops::ListBreak() {
    observer_.ListLine(std::string{kBreakAck, kCarriageReturn});
}

ReceivedData ReceiveLoops::Receive_C(int32_t correction) {
    const Preparation prep = Prepare(false, correction);
    ReceivedData data;
    data.Samples.reserve(std::clamp(prep.requestedPoints, 0, kMaxReserve) + 1);

    int64_t announced = 0;
    int64_t consumed = 0;
    bool firstPass = true;
    std::string field;
    while (!stopRequested_) {
        if (port_.InQueCount() == 0)
            break;
        announced += port_.InQueCount();
        if (firstPass) {
            port_.ReadByte(); // the leading byte of the reply carries no reading
            consumed = 1;
            firstPass = false;
        }
        while (consumed < announced) {
            if (stopRequested_)
                return data;
            // A failed read (-1) is taken as the byte 0xFF, which no reading contains.
            const auto b = static_cast<char>(port_.ReadByte() & 0xFF);
            ++consumed;
            if (b == kBreakAck) {
                ListBreak();
                return data;
            }
            if (b != ',' && b != kCarriageReturn) {
                field += b;
                continue;
            }
            if (field == "FIN")
                return data;
            if (field.empty())
                continue;
            Store(data, field, prep.listingStep);
            field.clear();
            Delay(prep.pace, data.SampleCount);
        }
    }
    return data;
}

ReceivedData ReceiveLoops::Receive_L(int32_t correction) {
    const Preparation prep = Prepare(true, correction);
    ReceivedData data;
    data.Samples.reserve(std::clamp(prep.requestedPoints, 0, kMaxReserve) + 1);

    // The two leading bytes of the reply carry no reading.
    for (int i = 0; i < 2 && !stopRequested_; ++i)
        port_.ReadByte();

    std::string record;
    while (!stopRequested_) {
        if (port_.InQueCount() == 0)
            break;
        const auto b = static_cast<char>(port_.ReadByte() & 0xFF);
        if (b == kBreakAck) {
            ListBreak();
            break;
        }
        record += b;
        if (b != kCarriageReturn)
            continue;
        if (record == "FIN\r")
            break;
        // The carriage return and the three bytes before it carry no part of the reading.
        record.resize(record.size() > 4 ? record.size() - 4 : 0);
        Store(data, record, prep.listingStep);
        record.clear();
        Delay(prep.pace, data.SampleCount);
    }
    return data;
}
