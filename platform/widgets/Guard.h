// The guard that every event handler runs in: an error that escapes a handler ends that
// handler and is shown in the standard error box (never for EAbort), so no exception ever
// unwinds through Qt's event loop.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

class OperatorDialogs;

// The standard error box's message for the exception being handled (call inside a catch
// block): the error's message, what() of another std::exception, a fixed text otherwise.
// Returns false for EAbort, which is never shown.
bool MessageOfCurrentException(std::string& message);

// Shows the exception being handled in the standard error box; silent for EAbort; never throws.
void ReportCurrentException() noexcept;

// Where the guard shows errors: the dialogs of the innermost ScopedGuardDialogs, else the
// program's own error box.
OperatorDialogs& GuardDialogs();

// Runs `fn` inside the guard; returns false when it ended with an error.
template <class F> bool RunGuarded(F&& fn) noexcept {
    try {
        std::forward<F>(fn)();
        return true;
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

// Calls `fn` with `args` when it takes them, else with none. A template of its own, so that the
// call not taken stays dependent and is never checked (clang checks it inside Guarded).
template <class F, class... Args> void InvokeWithArgumentsItTakes(F& fn, Args&&... args) {
    if constexpr (std::is_invocable_v<F&, Args...>)
        std::invoke(fn, std::forward<Args>(args)...);
    else
        std::invoke(fn);
}

// Wraps a handler for QObject::connect: the callable runs `fn` inside the guard, passing the
// signal's arguments when `fn` takes them and none otherwise.
template <class F> auto Guarded(F fn) {
    return [fn = std::move(fn)](auto&&... args) mutable noexcept -> void {
        RunGuarded([&] { InvokeWithArgumentsItTakes(fn, std::forward<decltype(args)>(args)...); });
    };
}

// Restores the previous error destination when it goes out of scope (for tests and nested
// windows that bring their own dialogs).
class ScopedGuardDialogs {
public:
    explicit ScopedGuardDialogs(OperatorDialogs& dialogs);
    ~ScopedGuardDialogs();
    ScopedGuardDialogs(const ScopedGuardDialogs&) = delete;
    ScopedGuardDialogs& operator=(const ScopedGuardDialogs&) = delete;

private:
    OperatorDialogs* previous_;
};
