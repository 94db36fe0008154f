/*
 * Recognises the measuring commands and produces the reply to one as a state machine driven by the
 * caller's clock. Reply works out the timing and the number of values when it is built; Produce is
 * then called again and again, appends whatever is due and returns the time at which to call next,
 * or nothing once the reply is complete. The readings come from a seeded signal or from a fixed
 * list, and the garbling faults are applied to their text just before sending.
 */
#include "instrument/Reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace {

// Five digits at most, as many as the program's spin boxes hold, which also keeps every
// reply's schedule within the clock's range.
std::optional<int> ParseParameter(std::string_view text) {
    // The length limit also keeps the sum below from overflowing. Leading zeros pass, so "00012"
    // gives 12, while "0" fails the lower limit.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty fields, so a trailing comma yields an empty last one and an empty line yields one
// empty field. The views point into the line, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t begin = 0;
    for (;;) {
        size_t comma = line.find(',', begin);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(begin));
            return fields;
        }
        fields.push_back(line.substr(begin, comma - begin));
        begin = comma + 1;
    }
}

// Advances the caller's state and returns a scrambled copy, so equal starting states give equal
// sequences.
uint64_t SplitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, which gives 0 up to but not including
// 1: bits of 2^63 become 2^52 * 2^-53 = 0.5.
double UnitInterval(uint64_t bits) {
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

const char kLeadingC[] = "\x06";
const char kLeadingL[] = "\x06\r";
// The three bytes before each microsecond-mode record's carriage return: a status field.
const char kRecordTail[] = ",00\r";

} // namespace

// "@C,1,,,,10,5," splits into eight fields, the last one empty, and gives interval 10 and count 5.
// The line must come without its terminator, since a carriage return would make the last field
// non-empty.
std::optional<InstrumentCommand> ParseCommand(std::string_view line) {
    std::vector<std::string_view> f = SplitFields(line);
    InstrumentCommand command;
    if (f.size() == 8 && f[0] == "@C" && f[7].empty()) {
        command.mode = InstrumentMode::Millisecond;
    } else if (f.size() == 9 && f[0] == "@L" && f[7] == "1" && f[8].empty()) {
        command.mode = InstrumentMode::Microsecond;
    } else {
        return std::nullopt;
    }
    if (f[1] != "1" || !f[2].empty() || !f[3].empty() || !f[4].empty()) {
        return std::nullopt;
    }
    std::optional<int> interval = ParseParameter(f[5]);
    std::optional<int> count = ParseParameter(f[6]);
    if (!interval || !count) {
        return std::nullopt;
    }
    command.interval = *interval;
    command.count = *count;
    return command;
}

std::string FormatReading(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 9);
    double scale = std::pow(10.0, decimals);
    // Rounds halves away from zero before printing, because printf may round an exact half to the
    // even digit: 2.5 without decimals becomes "3" here, not "2".
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0.0) {
        rounded = 0.0; // drops the sign of a negative zero
    }
    char text[64];
    int length = std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
    return std::string(text, static_cast<size_t>(std::max(length, 0)));
}

// The whole text must be a number; a garbled reading such as "12x4" gives NaN, which compares
// unequal even to itself.
double ReadingValue(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return value;
}

// Mixing in the reply number gives each reply its own curve, while the same seed and number repeat
// it exactly. The two phases take the first draws, so an added draw here would change all the
// noise after it.
InstrumentSignal::InstrumentSignal(const InstrumentOptions& options, uint64_t replyNumber)
    : noise_(options.noise), offset_(options.offset), decimals_(options.decimals),
      state_(options.seed ^ (replyNumber * 0xd1b54a32d192ed03ULL)) {
    phase1_ = 2.0 * std::numbers::pi * UnitInterval(SplitMix64(state_));
    phase2_ = 2.0 * std::numbers::pi * UnitInterval(SplitMix64(state_));
}

double InstrumentSignal::NextNoise() {
    return 2.0 * UnitInterval(SplitMix64(state_)) - 1.0;
}

std::string InstrumentSignal::Next() {
    double x = static_cast<double>(position_++);
    // The two waves keep the profile between 454 and 1594, so the limits below matter only for a
    // noise amplitude above 453. The offset comes after them and can take a reading outside 0 to
    // 2047.
    double profile = 1024.0 + 420.0 * std::sin(2.0 * std::numbers::pi * x / 400.0 + phase1_) +
                     150.0 * std::sin(2.0 * std::numbers::pi * x / 57.0 + phase2_);
    double reading = std::clamp(profile + noise_ * NextNoise(), 0.0, 2047.0) + offset_;
    return FormatReading(reading, decimals_);
}

Reply::Reply(const InstrumentCommand& command, const InstrumentOptions& options,
             uint64_t replyNumber, Clock::time_point start)
    : options_(options), command_(command), signal_(options, replyNumber), start_(start),
      ready_(start) {
    if (command.mode == InstrumentMode::Millisecond) {
        interval_ = std::chrono::milliseconds(10) * command.interval;
    } else {
        // This mode measures first and sends afterwards: interval 10 and count 5 make 1 ms * 50,
        // so nothing goes out for 50 ms.
        interval_ = std::chrono::microseconds(100) * command.interval;
        if (!options.fast) {
            ready_ = start + interval_ * (10 * static_cast<int64_t>(command.count));
        }
    }
    // A command asks for ten values per count, so count 5 means 50; a fixed list ignores the
    // count.
    total_ = options.values.empty() ? 10 * command.count : static_cast<int>(options.values.size());
    total_ += std::max(options.extraValues, 0);
    if (options.stopAfter || options.hangUpAfter) {
        // Replaces the total worked out above, extra values included; --stop-after wins when both
        // are given.
        total_ = std::max(options.stopAfter ? *options.stopAfter : *options.hangUpAfter, 0);
        withFin_ = false;
    }
}

Reply::Clock::time_point Reply::Due(int valueNumber) const {
    // Counts from the start and not from the previous value, so a late call does not delay the
    // rest. At 50 ms per value, value 3 is due at 150 ms.
    if (command_.mode == InstrumentMode::Millisecond && !options_.fast) {
        return start_ + interval_ * static_cast<int64_t>(valueNumber) + stallShift_;
    }
    return ready_;
}

// Must run once per value and in order, since each call advances the signal. Value numbers start
// at 1, so with a list of three, value 4 takes index 3 % 3 = 0, the first text again.
std::string Reply::ReadingText(int valueNumber) {
    std::string text =
        options_.values.empty()
            ? signal_.Next()
            : options_.values[static_cast<size_t>(valueNumber - 1) % options_.values.size()];
    // "1234" becomes "12x4" and "7" becomes "7x". With both faults on one value the B goes in
    // afterwards, giving "12Bx4".
    if (valueNumber == options_.garbageAt) {
        if (text.size() < 2) {
            text += 'x';
        } else {
            text[text.size() / 2] = 'x';
        }
    }
    if (valueNumber == options_.breakAt) {
        text.insert((text.size() + 1) / 2, 1, 'B');
    }
    return text;
}

std::optional<Reply::Clock::time_point> Reply::Produce(Clock::time_point now, std::string& out,
                                                       std::vector<ReplyReading>& readings,
                                                       size_t room) {
    const size_t before = out.size();
    auto append = [&](std::string_view bytes) {
        out.append(bytes);
        // Counts over the whole reply, whereas the caller may empty out between calls; each
        // reading records the position at which its bytes end.
        produced_ += bytes.size();
    };
    for (;;) {
        switch (phase_) {
        case Phase::Leading:
            if (now < ready_) {
                return ready_;
            }
            if (options_.script) {
                append(*options_.script);
                phase_ = Phase::Done;
                return std::nullopt;
            }
            append(command_.mode == InstrumentMode::Millisecond ? kLeadingC : kLeadingL);
            phase_ = Phase::Values;
            break;
        case Phase::Values: {
            if (next_ > total_) {
                phase_ = withFin_ ? Phase::Fin : Phase::Done;
                break;
            }
            // Checked only between values, so a value is never split and out may run somewhat past
            // room. Returning now asks for another call at once; room must be above 0 or no value
            // would ever go out.
            if (out.size() - before >= room) {
                return now;
            }
            Clock::time_point due = Due(next_);
            // The flag keeps later calls from starting the stall again. With 50 ms per value and a
            // 200 ms stall at value 3, that value waits from 150 to 350 ms, and the shift moves
            // value 4 from 200 to 400 ms.
            if (next_ == options_.stallAt && !stalled_) {
                stalled_ = true;
                holdUntil_ = std::max(now, due) + std::chrono::milliseconds(options_.stallMs);
                stallShift_ = std::chrono::milliseconds(options_.stallMs);
            }
            // Tested apart from the due time because Due leaves the stall out in fast and
            // microsecond mode.
            if (now < holdUntil_) {
                return holdUntil_;
            }
            if (now < due) {
                return due;
            }
            std::string text = ReadingText(next_);
            append(text);
            append(command_.mode == InstrumentMode::Millisecond ? "," : kRecordTail);
            double value = ReadingValue(text);
            readings.push_back({std::move(text), value, produced_});
            ++next_;
            break;
        }
        case Phase::Fin:
            append(command_.mode == InstrumentMode::Millisecond ? "FIN," : "FIN\r");
            phase_ = Phase::Done;
            return std::nullopt;
        case Phase::Done:
            return std::nullopt;
        }
    }
}
