// Windows has no session signals: the console's control events stand for them. The system
// calls the handler on a thread of its own; the event goes to the notifier's thread as a
// queued call. Ctrl-C and Ctrl-Break are handled and the handler returns at once. For the
// console closed, a log-off or a shutdown the system ends the process as soon as the handler
// returns (and at the latest a few seconds later), so the handler waits there until the
// program has ended its run or the system's own limit nears.
#include "platform/SignalNotifier.h"

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <windows.h>

const int SessionSignal::Interrupt = SIGINT;  // 2, as on other systems
const int SessionSignal::Terminate = SIGTERM; // 15
const int SessionSignal::HangUp = 1;          // the number SIGHUP has elsewhere

namespace {

std::mutex notifierMutex;
SignalNotifier* active = nullptr;
std::function<void(int)>* activeHandler = nullptr;
std::atomic<bool> released[32];
std::atomic<bool> ending{false};

int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SessionSignal::Interrupt;
    case CTRL_BREAK_EVENT:
        return SessionSignal::Terminate;
    default: // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
        return SessionSignal::HangUp;
    }
}

BOOL WINAPI ControlHandler(DWORD event) {
    const int signal = SignalOf(event);
    {
        const std::lock_guard lock(notifierMutex);
        if (active == nullptr || released[signal].load())
            return FALSE; // the system's default: the process ends
        QMetaObject::invokeMethod(
            active, [handler = activeHandler, signal] { (*handler)(signal); },
            Qt::QueuedConnection);
    }
    if (signal != SessionSignal::HangUp)
        return TRUE;
    // The process ends when this returns: first let the run end and the program exit (the
    // system allows about 5 s for a closed console, more for a shutdown).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < until && !ending.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return TRUE;
}

} // namespace

const char* SignalNotifier::Name(int signal) {
    if (signal == SessionSignal::Interrupt)
        return "INT";
    if (signal == SessionSignal::Terminate)
        return "TERM";
    if (signal == SessionSignal::HangUp)
        return "HUP";
    return "?";
}

void SignalNotifier::IgnoreBrokenPipe() {
    // Writes to a closed pipe fail with EPIPE on Windows; nothing ends the process.
}

SignalNotifier::SignalNotifier(std::initializer_list<int> handled, std::function<void(int)> handler,
                               QObject* parent)
    : QObject(parent), signals_(handled), handler_(std::move(handler)) {
    const std::lock_guard lock(notifierMutex);
    for (auto& each : released)
        each.store(false);
    active = this;
    activeHandler = &handler_;
    ::SetConsoleCtrlHandler(ControlHandler, TRUE);
}

SignalNotifier::~SignalNotifier() {
    const std::lock_guard lock(notifierMutex);
    ::SetConsoleCtrlHandler(ControlHandler, FALSE);
    active = nullptr;
    activeHandler = nullptr;
    ending.store(true);
}

int SignalNotifier::ReadableFd() const {
    return -1;
}

void SignalNotifier::Release(int signal) {
    if (signal >= 0 && signal < 32)
        released[signal].store(true);
}

void SignalNotifier::Drain() {}
