// Qt's GLib event dispatcher polls with a millisecond timeout, so a wait that must end as a
// millisecond tick begins would need a second, sleeping call for the last fraction. Here the
// main context's poll function is replaced by one that keeps the exact deadline of the current
// wait, and a small source makes the wait end there; the whole wait is then one poll().
#include "platform/EventPump.h"

#include "platform/EventPumpQtWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <deque>
#include <glib.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Events for the main thread held back while it sleeps in a short wait. The deadline source
// below delivers them right after the sleep, in the same turn of the event loop, so they cost
// neither a wake-up nor a trip through Qt's queue. While some are held, later ones join them, so
// that the order is kept; the main thread never blocks with events held, because the source is
// ready (and the poll then does not wait) whenever there are.
struct HeldEvents {
    std::mutex mutex;
    bool sleeping = false;
    std::deque<std::pair<QObject*, QEvent*>> events;
    // Whether `events` holds any, readable without the mutex by each turn of the event loop.
    std::atomic<bool> any{false};
};

HeldEvents& Held() {
    static auto* held = new HeldEvents; // never destroyed: worker threads may outlive main()
    return *held;
}

bool AnyHeld() {
    return Held().any.load(std::memory_order_acquire);
}

// Delivers the held events in order, on the main thread.
void DeliverHeldEvents() {
    if (!AnyHeld())
        return;
    std::deque<std::pair<QObject*, QEvent*>> taken;
    {
        HeldEvents& held = Held();
        std::lock_guard lock(held.mutex);
        taken.swap(held.events);
        held.any.store(false, std::memory_order_release);
    }
    // A handler may delete another receiver whose event is still in this list.
    std::vector<std::pair<QPointer<QObject>, QEvent*>> events;
    events.reserve(taken.size());
    for (auto& [receiver, event] : taken)
        events.emplace_back(receiver, event);
    for (auto& [receiver, event] : events) {
        if (receiver)
            QCoreApplication::sendEvent(receiver, event);
        delete event;
    }
}

// Only a sleep this short may hold events back: a worker that waits for the main thread to
// handle its report waits at most about this long more than it would otherwise.
constexpr auto kHoldingHorizon = std::chrono::milliseconds(20);

// The deadline of the innermost precise wait on the main thread; main thread only.
struct PreciseWait {
    bool armed = false;
    Clock::time_point deadline;
    GPollFunc defaultPoll = nullptr;
    bool installed = false;
};

PreciseWait& Wait() {
    static PreciseWait wait;
    return wait;
}

gint PrecisePoll(GPollFD* fds, guint count, gint timeoutMs) {
    PreciseWait& wait = Wait();
    if (!wait.armed)
        return wait.defaultPoll(fds, count, timeoutMs);
    const auto left = wait.deadline - Clock::now();
    // GLib asks for whole milliseconds; the wait keeps its exact deadline when that is sooner.
    if (timeoutMs >= 0 && std::chrono::milliseconds(timeoutMs) < left)
        return wait.defaultPoll(fds, count, timeoutMs);
    const auto ns = std::max<int64_t>(0, std::chrono::nanoseconds(left).count());
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    const bool hold = ns > 0 && left <= kHoldingHorizon;
    if (hold) {
        std::lock_guard lock(Held().mutex);
        Held().sleeping = true;
    }
    static_assert(sizeof(GPollFD) == sizeof(pollfd), "GLib's poll records are pollfd records");
    const int result = ::ppoll(reinterpret_cast<pollfd*>(fds), count, &timeout, nullptr);
    if (hold) {
        const int error = errno;
        std::lock_guard lock(Held().mutex);
        Held().sleeping = false;
        errno = error;
    }
    return result;
}

// Ready once the armed deadline has passed, so that the waiting processEvents() returns.
gboolean DeadlinePrepare(GSource*, gint* timeoutMs) {
    const PreciseWait& wait = Wait();
    if (AnyHeld())
        return TRUE;
    if (!wait.armed) {
        *timeoutMs = -1;
        return FALSE;
    }
    const auto left = wait.deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return TRUE;
    *timeoutMs = static_cast<gint>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    return FALSE;
}

gboolean DeadlineCheck(GSource*) {
    const PreciseWait& wait = Wait();
    return AnyHeld() || (wait.armed && Clock::now() >= wait.deadline);
}

gboolean DeadlineDispatch(GSource*, GSourceFunc, gpointer) {
    DeliverHeldEvents();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs deadlineFuncs = {DeadlinePrepare, DeadlineCheck, DeadlineDispatch,
                              nullptr,         nullptr,       nullptr};

// True when the main thread's events run on GLib's default context, which then carries the
// precise wait.
bool UsePreciseWait() {
    PreciseWait& wait = Wait();
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;
    if (wait.installed)
        return true;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    // The window system's dispatcher (QXcbGlibEventDispatcher under X) derives from it.
    if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib"))
        return false;
    GMainContext* context = g_main_context_default();
    wait.defaultPoll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, PrecisePoll);
    GSource* source = g_source_new(&deadlineFuncs, sizeof(GSource));
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, context);
    g_source_unref(source);
    wait.installed = true;
    return true;
}

} // namespace

void WaitForEventsUntil(Clock::time_point deadline) {
    if (QCoreApplication::instance() != nullptr && UsePreciseWait()) {
        // A handler run inside this wait may wait itself; the outer deadline is restored after.
        PreciseWait& wait = Wait();
        const PreciseWait outer = wait;
        wait.armed = true;
        wait.deadline = deadline;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        wait.armed = outer.armed;
        wait.deadline = outer.deadline;
        return;
    }
    WaitForEventsByQtTimer(deadline);
}

void PostToMainThread(QObject* receiver, QEvent* event) {
    HeldEvents& held = Held();
    std::lock_guard lock(held.mutex);
    if (held.sleeping || !held.events.empty()) {
        held.events.emplace_back(receiver, event);
        held.any.store(true, std::memory_order_release);
    } else {
        QCoreApplication::postEvent(receiver, event);
    }
}

void DropHeldEvents(QObject* receiver) {
    HeldEvents& held = Held();
    std::deque<QEvent*> dropped;
    {
        std::lock_guard lock(held.mutex);
        for (auto it = held.events.begin(); it != held.events.end();) {
            if (it->first == receiver) {
                dropped.push_back(it->second);
                it = held.events.erase(it);
            } else {
                ++it;
            }
        }
        held.any.store(!held.events.empty(), std::memory_order_release);
    }
    for (QEvent* event : dropped)
        delete event;
}
