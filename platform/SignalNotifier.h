// Signals that end a session (SIGTERM, SIGHUP, SIGINT) reach the main thread as an ordinary
// event, so that a run in progress can send the break command and keep its values: the
// handler itself only writes the signal's number to a pipe, which is safe in any state.
#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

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

    // The conventional exit status of a program that a signal ended: 128 + its number.
    static int ExitStatus(int signal) { return 128 + signal; }

private:
    void Drain();

    std::vector<int> signals_;
    std::function<void(int)> handler_;
    QSocketNotifier* notifier_ = nullptr;
};
