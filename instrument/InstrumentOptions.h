// How the simulated instrument behaves: its signal, its line and the faults that tests ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct InstrumentOptions {
    // Symbolic link made to the pseudo-terminal's slave (none when empty), so that
    // TORVEX_COMn can name a fixed path.
    std::string linkPath{};
    // The COM port served on Windows ("COM2", or "\\.\COM10"), one end of a virtual null-modem
    // pair whose other end the program opens.
    std::string portName{};
    // File that gets a line for each event that --verbose logs and one for each reading once it
    // is wholly on the line ("sent 1234"); none when empty.
    std::string recordPath{};
    uint64_t seed = 1;
    // Amplitude of the seeded noise on the signal, in raw units (the signal lies in 0 to 2047).
    double noise = 8.0;
    // Added to every reading of the signal, after it has been limited to 0 to 2047.
    double offset = 0.0;
    // Digits after the decimal point in each reading: 0 gives "1234", 1 gives "1234.5".
    int decimals = 0;
    // Bit rate whose line speed the bytes are paced at (10 bits a byte); 0 sends as fast as
    // the line takes them. A COM port is also set to it (9600 bit/s when 0).
    int lineRate = 0;
    // Ignores the sampling time (I × 10 ms a value, or the measuring time of the microsecond
    // mode), so that long replies go out as fast as the line allows.
    bool fast = false;
    // Keeps a descriptor of the slave open so that the master sees no hang-up while the
    // program closes and reopens the port between runs.
    bool holdSlave = true;
    // Logs what arrives and what is answered to stderr.
    bool verbose = false;
    // A measuring command that arrives during a reply waits until that reply is complete,
    // instead of replacing it; the break command still ends a reply at once.
    bool finishReplies = false;

    // Faults; value numbers k count from 1 within one reply, 0 switches a fault off.
    int garbageAt = 0; // value k is sent garbled: "1234" becomes "12x4"
    int stallAt = 0;   // before value k the instrument sends nothing for stallMs
    int stallMs = 0;
    int extraValues = 0;            // this many values more than the command asked for
    std::optional<int> stopAfter{}; // the reply stops after this many values, without "FIN"
    // The reply stops after this many values, and once the program has read them the
    // instrument closes its end of the line for good, as an unplugged adapter does.
    std::optional<int> hangUpAfter{};
    // With hangUpAfter: closes the line this many milliseconds after the last value went out,
    // without waiting for the program to read it, as a cable pulled at that moment does.
    std::optional<int> hangUpDelayMs{};
    int breakAt = 0; // a "B" inside value k: "1234" becomes "12B34"
    // Exactly these bytes answer every measuring command, in place of the reply.
    std::optional<std::string> script{};
    // Readings sent in place of the signal, as texts, in order; the reply then carries
    // exactly these (extra values repeat the list from its start).
    std::vector<std::string> values{};
};
