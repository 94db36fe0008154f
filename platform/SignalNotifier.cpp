/*
 * Turns POSIX signals into handler calls on the Qt event loop: the signal handler writes the
 * signal's number as one byte into a pipe, and a socket notifier on the read end has Drain pass
 * each byte on. The pipe is global because a signal handler receives no object pointer, so a
 * second notifier would overwrite its descriptors. The constructor opens the pipe before it
 * installs the handlers.
 */
#include "platform/SignalNotifier.h"

#include "platform/Exceptions.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void WriteSignal(int signal) {
    // The write may change errno just as the interrupted code is about to read it.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: the signals already waiting in it say the same.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void SetAction(int signal, void (*action)(int)) {
    struct sigaction act {};
    act.sa_handler = action;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART; // reads and writes elsewhere go on undisturbed
    ::sigaction(signal, &act, nullptr);
}

} // namespace

const int SessionSignal::Interrupt = SIGINT;
const int SessionSignal::Terminate = SIGTERM;
const int SessionSignal::HangUp = SIGHUP;

const char* SignalNotifier::Name(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : "?";
}

void SignalNotifier::IgnoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

SignalNotifier::SignalNotifier(std::initializer_list<int> handled, std::function<void(int)> handler,
                               QObject* parent)
    : QObject(parent), signals_(handled), handler_(std::move(handler)) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception("pipe: " + std::string(std::strerror(errno)));
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    for (const int signal : signals_)
        SetAction(signal, WriteSignal);
}

SignalNotifier::~SignalNotifier() {
    // Default actions return before the pipe closes; otherwise a late signal would write to a
    // closed or reused descriptor.
    for (const int signal : signals_)
        SetAction(signal, SIG_DFL);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

int SignalNotifier::ReadableFd() const {
    return signalPipe[0];
}

void SignalNotifier::Release(int signal) {
    SetAction(signal, SIG_DFL);
}

void SignalNotifier::Drain() {
    unsigned char byte = 0;
    // The pipe is non-blocking, so an empty one ends the loop instead of stalling the event loop.
    while (::read(signalPipe[0], &byte, 1) == 1)
        if (handler_)
            handler_(byte);
}
