// What the simulated instrument answers: its command line, its signal and the bytes of one
// reply with their timing. Pure logic, so the reply forms can be checked without a terminal.
#pragma once

#include "instrument/InstrumentOptions.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class InstrumentMode { Millisecond, Microsecond };

struct InstrumentCommand {
    InstrumentMode mode = InstrumentMode::Millisecond;
    int interval = 1; // I: the sampling interval in units of 10 ms or 100 µs
    int count = 1;    // N: the reply carries 10 × N readings
    bool operator==(const InstrumentCommand&) const = default;
};

// Parses "@C,1,,,,I,N," and "@L,1,,,,I,N,1," (without the carriage return), I and N whole
// numbers from 1 to 999999; any other line is garbled and gives nothing.
std::optional<InstrumentCommand> ParseCommand(std::string_view line);

// Decimal text of a reading with the given digits after the point, never "-0".
std::string FormatReading(double value, int decimals);

// The number a reading's text stands for, NaN when the text is not wholly a number.
double ReadingValue(const std::string& text);

// A deterministic signal like a surface scan: a smooth profile plus seeded noise, limited to
// the converter's 0 to 2047, then shifted by the offset.
class InstrumentSignal {
public:
    InstrumentSignal(const InstrumentOptions& options, uint64_t replyNumber);
    std::string Next();

private:
    double NextNoise();

    double noise_;
    double offset_;
    int decimals_;
    uint64_t state_;
    double phase1_;
    double phase2_;
    uint64_t position_ = 0;
};

struct ReplyReading {
    std::string text;
    double value = 0.0;
    uint64_t endOffset = 0; // offset in the reply just past the reading's separator
};

// One reply, produced lazily as its bytes fall due.
class Reply {
public:
    using Clock = std::chrono::steady_clock;

    Reply(const InstrumentCommand& command, const InstrumentOptions& options, uint64_t replyNumber,
          Clock::time_point start);

    // Appends to `out` what is due by `now`, stopping once it has appended `room` bytes, and
    // adds every reading appended to `readings`. Returns when more falls due (`now` when only
    // the room held it back), nothing once the reply is complete.
    std::optional<Clock::time_point> Produce(Clock::time_point now, std::string& out,
                                             std::vector<ReplyReading>& readings, size_t room);
    bool Complete() const { return phase_ == Phase::Done; }
    // The number of readings this reply carries in all.
    int Total() const { return total_; }

private:
    enum class Phase { Leading, Values, Fin, Done };

    Clock::time_point Due(int valueNumber) const;
    std::string ReadingText(int valueNumber);

    const InstrumentOptions& options_;
    InstrumentCommand command_;
    InstrumentSignal signal_;
    Phase phase_ = Phase::Leading;
    Clock::time_point start_;
    Clock::time_point ready_; // when the microsecond mode has finished measuring
    Clock::duration interval_{};
    Clock::duration stallShift_{};
    Clock::time_point holdUntil_{};
    bool stalled_ = false;
    bool withFin_ = true;
    int total_ = 0;
    int next_ = 1;
    uint64_t produced_ = 0;
};
