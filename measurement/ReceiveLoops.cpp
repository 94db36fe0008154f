#include "measurement/ReceiveLoops.h"

#include "measurement/Extended.h"
#include "measurement/NumText.h"
#include "platform/EventPump.h"
#include "platform/Exceptions.h"
#include "platform/Ticks.h"

#include <algorithm>

namespace {

class SystemClock final : public PaceClock {
public:
    uint32_t Ticks() override { return GetTickCount(); }
    void ProcessMessages() override { ::ProcessMessages(); }
    // Waits to the start of the tick `timeout` ticks ahead rather than for `timeout` from now,
    // so that a wait for the tick count to pass a deadline ends as that tick begins.
    void WaitForEvents(std::chrono::milliseconds timeout) override {
        using namespace std::chrono;
        ::WaitForEventsUntil(floor<milliseconds>(steady_clock::now()) + timeout);
    }
};

constexpr char kBreakAck = 'B';
constexpr char kCarriageReturn = '\r';
// Enough for the requested points without reserving ten times that up front.
constexpr int32_t kMaxReserve = 1 << 20;
// The longest that reading away the rest of a reply after a break may take.
constexpr uint32_t kDrainLimitMs = 3000;
// What the wait for a microsecond-mode reply's first bytes adds to the measuring time.
constexpr int64_t kLeadMarginMs = 3000;

} // namespace

uint32_t QuietTime(int32_t bitRate, int64_t pauseMs) {
    constexpr int64_t kRecords = 4;
    constexpr int64_t kRecordBytes = 16;
    constexpr int64_t kBitsPerByte = 10;
    constexpr int64_t kLatencyMs = 200;
    const int64_t rate = std::max<int64_t>(bitRate, 1);
    const int64_t lineMs = (kRecords * kRecordBytes * kBitsPerByte * 1000 + rate - 1) / rate;
    const int64_t total = lineMs + std::max<int64_t>(pauseMs, 0) + kLatencyMs;
    return static_cast<uint32_t>(std::min<int64_t>(total, INT32_MAX));
}

PaceClock& SystemPaceClock() {
    static SystemClock clock;
    return clock;
}

double ConvertReading(const std::string& text, const std::string& convCode) {
    // The instrument writes its numbers with ".", whatever the region of this computer.
    const double raw = StoreDouble(StrToFloat(text, '.'));
    return convCode == "0" ? raw : StoreDouble(static_cast<long double>(raw) / 2047.0L * 10.0L);
}

int32_t ListingStep(int32_t requestedPoints) {
    return requestedPoints > 9999 ? 100 : 10;
}

std::string ListedValueLine(int32_t number, double value) {
    return IntToStr(number) + "＝" + FloatToStr(value);
}

ReceiveLoops::ReceiveLoops(SamplingSettings& settings, MeasurementPort& port,
                           ReceiveObserver& observer, PaceClock& clock)
    : settings_(settings), port_(port), observer_(observer), clock_(clock) {}

void ReceiveLoops::Delay(uint32_t ms, int32_t number) {
    const uint32_t deadline = clock_.Ticks() + ms;
    // Compared modulo 2^32 so that the wrap of the tick count neither ends a wait early nor
    // makes a deadline of 0xFFFFFFFF unreachable.
    auto late = [&] { return static_cast<int32_t>(clock_.Ticks() - deadline); };
    // Each pass shows the count and handles the pending events; a pass that is not yet past
    // the deadline handles them while it sleeps until the tick after the deadline begins, so
    // that a wait with nothing arriving is a single blocking call. The stop button ends the
    // wait too: the instrument answers its break at once, and in the microsecond mode the
    // wait is the whole measuring time, minutes for a long run.
    const auto over = [&] { return late() > 0 || stopRequested_ || breakRequested_; };
    for (;;) {
        observer_.ShowCount(number);
        const int32_t before = late();
        if (over()) {
            clock_.ProcessMessages();
            return;
        }
        clock_.WaitForEvents(std::chrono::milliseconds(1 - static_cast<int64_t>(before)));
        if (over())
            return;
    }
}

void ReceiveLoops::Pace(PaceSchedule& schedule, uint32_t pace, int32_t number, bool backlog) {
    Pace(schedule, pace, number, [backlog] { return backlog; });
}

template <class Backlog>
void ReceiveLoops::Pace(PaceSchedule& schedule, uint32_t pace, int32_t number,
                        const Backlog& backlog) {
    const uint32_t now = clock_.Ticks();
    schedule.due = schedule.started ? schedule.due + pace : now + pace;
    schedule.started = true;
    // Compared modulo 2^32, as in Delay.
    auto early = [&] { return static_cast<int32_t>(schedule.due - clock_.Ticks()); };
    // Behind with nothing waiting, the loop is up to date with an instrument that is itself
    // behind the pace: the next value is due one pace from now. Whether anything waits is
    // asked only then, so that a loop on time asks the port nothing here.
    if (early() < 0 && !backlog())
        schedule.due = now + pace;
    observer_.ShowCount(number);
    if (early() <= 0) {
        clock_.ProcessMessages();
        return;
    }
    while (early() > 0 && !stopRequested_) {
        // Gathering, the wait may end past the deadline: the values due meanwhile are then read
        // at once, as a loop that was held up reads them.
        const auto gather = clock_.GatherFor();
        clock_.Sleep(std::max(std::chrono::milliseconds(early()), gather));
        if (early() > 0)
            observer_.ShowCount(number);
    }
}

std::string HeldLineText() {
    return "コマンドを " + IntToStr(kSendLimitMs / 1000) +
           " 秒以内に送信できませんでした。回線が止められています（測定器が XOFF を送ったまま "
           "XON を送っていません）";
}

ReceiveLoops::Preparation ReceiveLoops::Prepare(bool microsecond, int32_t correction) {
    stopRequested_ = false;
    port_.Close();
    port_.Open();
    const uint32_t drainQuiet = QuietTime(port_.BitRate(), 0);
    // Whatever the instrument was doing when the last program to use the port ended, killed
    // or not, it stops now, and what it still sends is read away before the command. Its
    // answer does not end the reading: an earlier break's answer may come first, and this
    // one's must not be taken for the reply's leading byte.
    BreakAndDrain(drainQuiet, true);
    breakRequested_ = false;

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
    preparation.pace = static_cast<uint32_t>(std::clamp<int64_t>(pace, 0, INT32_MAX));
    preparation.requestedPoints = StrToInt(settings_.CountText);
    preparation.listingStep = ListingStep(preparation.requestedPoints);
    // In the millisecond mode the instrument pauses its own interval between two values; in
    // the microsecond mode it sends them back to back and only the loop's pace adds to it.
    preparation.quiet =
        QuietTime(port_.BitRate(), microsecond ? pace : int64_t{StrToInt(settings_.IntervalText)});
    preparation.drainQuiet = drainQuiet;
    // The microsecond mode measures before it replies; an instrument whose clock runs slow,
    // or that adds a set-up time, is late by a share of the measuring time, so the wait for
    // the reply's first bytes grows with it: as long again as the measurement, plus the 3 s
    // that a read of old waited.
    if (microsecond)
        preparation.leadWait = static_cast<uint32_t>(
            std::min<int64_t>(kLeadMarginMs + std::max<int64_t>(firstWait - 100, 0), INT32_MAX));

    port_.SendString(commandLine);
    const uint32_t sentAt = preparation.sentAt = clock_.Ticks();
    AwaitSent();
    if (recorder_ != nullptr)
        recorder_->CommandSent(commandLine);
    // The first wait counts from the send, so that waiting for the command to leave does not
    // shift the reading.
    Delay(static_cast<uint32_t>(firstWait) - (clock_.Ticks() - sentAt), 1);
    return preparation;
}

void ReceiveLoops::AwaitSent() {
    const uint32_t since = clock_.Ticks();
    while (port_.OutQueCount() > 0) {
        if (clock_.Ticks() - since > kSendLimitMs) {
            // The command is dropped, as it would otherwise start a reply nobody reads
            // whenever the line is let go; closing would wait to send it.
            port_.DiscardOutput();
            port_.Close();
            throw Exception(HeldLineText());
        }
        clock_.WaitForEvents(std::chrono::milliseconds(1));
    }
}

void ReceiveLoops::Store(ReceivedData& data, const std::string& text, int32_t listingStep) {
    // Read for every value so that a change of the conversion during a run applies at once.
    const double value = ConvertReading(text, settings_.ConvCode);
    if (recorder_ != nullptr)
        recorder_->ValueReceived(text, settings_.ConvCode);
    data.Samples.push_back(value);
    const int32_t number = ++data.SampleCount;
    observer_.ValueStored(number, value);
    if (number % listingStep == 0)
        observer_.ListLine(ListedValueLine(number, value));
}

bool ReceiveLoops::PastTheCount(const Preparation& prep, ReceivedData& data) {
    if (prep.requestedPoints <= 0 || data.SampleCount <= prep.requestedPoints)
        return false;
    if (!data.PastCount) {
        // The values asked for are in and the reply goes on: the instrument is told to stop,
        // and what it sends until its answer is kept and counted beyond the request.
        data.PastCount = true;
        data.PastCountSince = clock_.Ticks();
        port_.SendString(kBreakCommand);
        return false;
    }
    return clock_.Ticks() - data.PastCountSince > kDrainLimitMs;
}

void ReceiveLoops::ListBreak() {
    observer_.ListLine(kListedBreakAnswer);
}

ReceivedData ReceiveLoops::Receive_C(int32_t correction) {
    return Receive(false, correction);
}

ReceivedData ReceiveLoops::Receive_L(int32_t correction) {
    return Receive(true, correction);
}

ReceivedData ReceiveLoops::Receive(bool microsecond, int32_t correction) {
    lastOutcome_ = {RunEnd::Error, 0, 0, false};
    keptOnError_ = ReceivedData{};
    const Preparation prep = Prepare(microsecond, correction);
    ReceivedData data;
    data.Requested = lastOutcome_.Requested = prep.requestedPoints;
    data.Samples.reserve(std::clamp(prep.requestedPoints, 0, kMaxReserve) + 1);
    try {
        data.End = microsecond ? ReadRecords(prep, data) : ReadFields(prep, data);
    } catch (...) {
        lastOutcome_.Values = data.SampleCount;
        // The values before the error stay the run's; the instrument would go on sending the
        // rest of a reply nobody reads.
        keptOnError_ = std::move(data);
        BreakAndDrain(prep.drainQuiet);
        throw;
    }
    lastOutcome_ = {data.End, data.SampleCount, data.Requested,
                    breakRequested_ || data.End == RunEnd::Stopped, data.CutLeadByte};
    // A lost connection and a stop cannot wait for the instrument now; the next run stops it
    // first. A quiet line or a "B" nobody asked for may leave the reply going.
    // A "B" after the run's own break past the count is that break's answer.
    if (data.End == RunEnd::QuietLine ||
        (data.End == RunEnd::BreakAnswer && !lastOutcome_.OperatorStop && !data.PastCount))
        BreakAndDrain(prep.drainQuiet);
    return data;
}

int32_t ReceiveLoops::AwaitInput(uint32_t quiet, RunEnd& end) {
    const uint32_t since = clock_.Ticks();
    // A port that ends the wait when bytes arrive or the line fails lets the loop sleep until
    // the quiet time is up; any other is looked at every millisecond.
    struct Waking {
        MeasurementPort& port;
        const bool on = port.WakeOnArrival(true);
        ~Waking() { port.WakeOnArrival(false); }
    } waking{port_};
    for (;;) {
        if (stopRequested_) {
            end = RunEnd::Stopped;
            return 0;
        }
        const int32_t waiting = port_.InQueCount();
        if (waiting > 0)
            return waiting;
        if (port_.ConnectionLost()) {
            end = RunEnd::LostConnection;
            return 0;
        }
        const uint32_t waited = clock_.Ticks() - since;
        if (waited > quiet) {
            end = RunEnd::QuietLine;
            return 0;
        }
        // While the clock gathers, what arrives does not end the wait: it is read when the
        // gathering is over. The quiet time still counts from the start of this wait.
        const auto gather = static_cast<uint32_t>(clock_.GatherFor().count());
        if (waking.on && gather > 0 && waited + gather <= quiet) {
            port_.WakeOnArrival(false);
            clock_.WaitForEvents(std::chrono::milliseconds(gather));
            port_.WakeOnArrival(true);
            continue;
        }
        clock_.WaitForEvents(std::chrono::milliseconds(waking.on ? quiet - waited + 1 : 1));
    }
}

int32_t ReceiveLoops::ReadOrLost() {
    const int32_t b = port_.ReadByte();
    return b < 0 && port_.ConnectionLost() ? -2 : b;
}

void ReceiveLoops::BreakAndDrain(uint32_t quiet, bool untilQuiet) {
    if (!port_.SendString(kBreakCommand))
        return;
    const uint32_t since = clock_.Ticks();
    for (;;) {
        RunEnd end;
        int32_t waiting = AwaitInput(quiet, end);
        if (waiting == 0)
            return;
        for (; waiting > 0; --waiting) {
            const int32_t b = ReadOrLost();
            if ((b == kBreakAck && !untilQuiet) || b == -2)
                return;
        }
        // An instrument that ignores the break must not hold the program.
        if (clock_.Ticks() - since > kDrainLimitMs)
            return;
    }
}

int32_t ReceiveLoops::ReadLeadByte(ReceivedData& data) {
    const int32_t b = ReadOrLost();
    // Discarded all the same; but a reply that came without its leading byte has just lost
    // the first character of its first value, which must not pass as a plain success.
    if (IsNumberByte(b) && data.CutLeadByte < 0)
        data.CutLeadByte = b;
    return b;
}

RunEnd ReceiveLoops::ReadFields(const Preparation& prep, ReceivedData& data) {
    // The instrument takes its first reading as the command arrives and sends one an interval
    // from then on: the loop, which begins after the first wait, is that far behind.
    PaceSchedule schedule{true, prep.sentAt};
    int64_t announced = 0;
    int64_t consumed = 0;
    bool firstPass = true;
    std::string field;
    for (;;) {
        RunEnd end;
        if (AwaitInput(prep.quiet, end) == 0)
            return end;
        announced += port_.InQueCount();
        if (firstPass) {
            const int32_t lead = ReadLeadByte(data);
            if (lead == -2)
                return RunEnd::LostConnection;
            if (lead == kBreakAck && breakRequested_) {
                ListBreak();
                return RunEnd::BreakAnswer;
            }
            consumed = 1;
            firstPass = false;
        }
        while (consumed < announced) {
            if (stopRequested_)
                return RunEnd::Stopped;
            const int32_t raw = ReadOrLost();
            if (raw == -2)
                return RunEnd::LostConnection;
            // A failed read (-1) is taken as the byte 0xFF, which no reading contains.
            const auto b = static_cast<char>(raw & 0xFF);
            ++consumed;
            if (b == kBreakAck) {
                ListBreak();
                return RunEnd::BreakAnswer;
            }
            if (b != ',' && b != kCarriageReturn) {
                field += b;
                continue;
            }
            if (field == "FIN")
                return RunEnd::EndMarker;
            if (field.empty())
                continue;
            Store(data, field, prep.listingStep);
            field.clear();
            if (PastTheCount(prep, data))
                return RunEnd::QuietLine;
            Pace(schedule, prep.pace, data.SampleCount,
                 [&] { return consumed < announced || port_.InQueCount() > 0; });
        }
    }
}

RunEnd ReceiveLoops::ReadRecords(const Preparation& prep, ReceivedData& data) {
    // The two leading bytes of the reply carry no reading. They are waited for like any
    // other byte, never read blind: a time-out is no byte, and a reply that never comes
    // ends as a quiet line with no values.
    PaceSchedule schedule;
    for (int i = 0; i < 2; ++i) {
        RunEnd end;
        if (AwaitInput(i == 0 ? prep.leadWait : prep.quiet, end) == 0)
            return end;
        // The records follow the first byte back to back.
        if (i == 0)
            schedule = {true, clock_.Ticks()};
        const int32_t lead = ReadLeadByte(data);
        if (lead == -2)
            return RunEnd::LostConnection;
        if (lead == kBreakAck && breakRequested_) {
            ListBreak();
            return RunEnd::BreakAnswer;
        }
    }

    std::string record;
    for (;;) {
        RunEnd end;
        if (AwaitInput(prep.quiet, end) == 0)
            return end;
        const int32_t raw = ReadOrLost();
        if (raw == -2)
            return RunEnd::LostConnection;
        const auto b = static_cast<char>(raw & 0xFF);
        if (b == kBreakAck) {
            ListBreak();
            return RunEnd::BreakAnswer;
        }
        record += b;
        if (b != kCarriageReturn)
            continue;
        if (record == "FIN\r")
            return RunEnd::EndMarker;
        // The carriage return and the three bytes before it carry no part of the reading.
        record.resize(record.size() > 4 ? record.size() - 4 : 0);
        Store(data, record, prep.listingStep);
        record.clear();
        if (PastTheCount(prep, data))
            return RunEnd::QuietLine;
        Pace(schedule, prep.pace, data.SampleCount, [&] { return port_.InQueCount() > 0; });
    }
}
