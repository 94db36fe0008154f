// The line the simulated instrument serves, one per system: the pseudo-terminal's master on
// Linux (instrument/posix/), a COM port on Windows (instrument/win32/). Only the instrument's
// thread uses it, except Wake.
#pragma once

#include "instrument/InstrumentOptions.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class InstrumentLine {
public:
    using Clock = std::chrono::steady_clock;

    // How a read or a write ended: with bytes, with none for now (no input yet, no room), or
    // failed, as it does while no program holds the other end or after a hang-up.
    enum class Io { Done, Later, Failed };
    // What a wait found.
    struct Ready {
        bool input = false;  // there is something to read
        bool failed = false; // the line reports a hang-up or an error
    };

    virtual ~InstrumentLine() = default;

    // The name the program opens: the slave's path, the COM port.
    virtual const std::string& Name() const = 0;
    // Puts up to data.size() bytes on the line; `count` tells how many it took.
    virtual Io Write(std::string_view data, size_t& count) = 0;
    // Reads what has arrived, up to `size` bytes; a read that gives no bytes at all is Later.
    virtual Io Read(char* buffer, size_t size, size_t& count) = 0;
    // Waits for input (when watchInput), for room for output (when watchOutput), for Wake, or
    // until `until` (without one, for as long as it takes). Throws std::system_error when the
    // wait itself fails.
    virtual Ready Wait(bool watchInput, bool watchOutput,
                       std::optional<Clock::time_point> until) = 0;
    // Ends the wait under way, or the next one; from any thread.
    virtual void Wake() = 0;
    // Whether bytes written are still on their way to the program, as far as the line can
    // tell: a hang-up waits for them to be read.
    virtual bool OutputOnItsWay() = 0;
    // Closes the line for good, as an unplugged adapter does; Wait then waits for Wake alone.
    virtual void HangUp() = 0;
};

// Makes the system's line for the options (the link, the COM port); throws std::system_error
// when it cannot be made.
std::unique_ptr<InstrumentLine> OpenInstrumentLine(const InstrumentOptions& options);

// What is wrong with the options of the line on this system (an option the system has no use
// for, one it needs); empty when they are sound.
std::string LineOptionsError(const InstrumentOptions& options);
