// torvex-instrument: the simulated measuring instrument as a program, for running the
// sampling program against it by hand (TORVEX_COM1 set to the link).
#include "instrument/InstrumentArgs.h"
#include "instrument/SimulatedInstrument.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>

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
    if (!args.error.empty()) {
        std::fprintf(stderr, "torvex-instrument: %s\n(--help lists the options)\n",
                     args.error.c_str());
        return 2;
    }

    // The signals are taken by sigwait below, so that the link is removed on a normal path;
    // they are blocked before the instrument's thread starts so that it inherits the mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    SimulatedInstrument instrument(args.options);
    try {
        instrument.Start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "torvex-instrument: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", instrument.SlavePath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&endSignals, &signal);
    instrument.Stop();
    return 0;
}
