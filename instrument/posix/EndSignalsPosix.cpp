#include "instrument/EndSignals.h"

#include <csignal>
#include <pthread.h>

namespace {

sigset_t EndSignals() {
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    return endSignals;
}

} // namespace

void HoldEndSignals() {
    // Taken by sigwait below; blocked before the instrument's thread starts so that it
    // inherits the mask.
    sigset_t endSignals = EndSignals();
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void WaitForEndSignal() {
    sigset_t endSignals = EndSignals();
    int signal = 0;
    sigwait(&endSignals, &signal);
}
