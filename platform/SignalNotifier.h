// Signals that end a session (SIGTERM, SIGHUP, SIGINT) reach the main thread as an ordinary
// event, so that a run in progress can send the break command and keep its values: the
// handler itself only writes the signal's number to a pipe, which is safe in any state. On
// Windows the console's control events stand for them (Ctrl-C for SIGINT, Ctrl-Break for
// SIGTERM, the console closed, a log-off or a shutdown for SIGHUP).
#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// The session's signals as this system numbers them.
struct SessionSignal {
    static const int Interrupt; // SIGINT; Ctrl-C
    static const int Terminate; // SIGTERM; Ctrl-Break on Windows
    static const int HangUp;    // SIGHUP; the console closed, a log-off or a shutdown on Windows
};

class SignalNotifier final : public QObject {
public:
    // Calls `handler` on this thread's event loop with each of `handled` that arrives; one
    // notifier in a process at a time.
    SignalNotifier(std::initializer_list<int> handled, std::function<void(int)> handler,
                   QObject* parent = nullptr);
    // Gives the signals their default action back.
    ~SignalNotifier() override;
    SignalNotifier(const SignalNotifier&) = delete;
    SignalNotifier& operator=(const SignalNotifier&) = delete;

    // The next `signal` ends the process at once, for when a program did not end by itself.
    void Release(int signal);
    // A descriptor that becomes readable when a signal is waiting to be handled, for a wait
    // outside the event loop that must end for it; -1 where there is none (Windows).
    int ReadableFd() const;

    // The signal's short name: "INT", "TERM", "HUP".
    static const char* Name(int signal);
    // Writes to a pipe or terminal that is gone fail instead of ending the process.
    static void IgnoreBrokenPipe();

    // The conventional exit status of a program that a signal ended: 128 + its number.
    static int ExitStatus(int signal) { return 128 + signal; }

private:
    void Drain();

    std::vector<int> signals_;
    std::function<void(int)> handler_;
    QSocketNotifier* notifier_ = nullptr;
};
