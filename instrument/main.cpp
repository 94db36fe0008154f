// torvex-instrument: the simulated measuring instrument as a program, for running the
// sampling program against it by hand (TORVEX_COM1 set to the link on Linux; on Windows the
// other end of the null-modem pair whose one end it serves).
#include "instrument/EndSignals.h"
#include "instrument/InstrumentArgs.h"
#include "instrument/InstrumentLine.h"
#include "instrument/SimulatedInstrument.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    InstrumentArgs args = ParseInstrumentArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help) {
        std::fputs(kInstrumentUsage, stdout);
        return 0;
    }
    if (args.version) {
        std::puts("torvex-instrument " TORVEX_VERSION);
        return 0;
    }
    if (args.error.empty()) {
        args.error = LineOptionsError(args.options);
    }
    if (!args.error.empty()) {
        std::fprintf(stderr, "torvex-instrument: %s\n(--help lists the options)\n",
                     args.error.c_str());
        return 2;
    }

    HoldEndSignals();
    SimulatedInstrument instrument(args.options);
    try {
        instrument.Start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "torvex-instrument: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", instrument.SlavePath().c_str());
    std::fflush(stdout);

    WaitForEndSignal();
    instrument.Stop();
    return 0;
}
