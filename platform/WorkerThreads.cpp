/*
 * Runs callables on threads of their own and keeps each thread in one registry until it has been
 * joined. A thread marks its entry done under the registry's lock, and a later start or wait joins
 * and erases it. One condition variable announces both a finished thread and the process's exit,
 * so lingering threads wake early.
 */
#include "platform/WorkerThreads.h"

#include <condition_variable>
#include <cstdlib>
#include <errno.h>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct Worker {
    std::thread thread;
    bool done = false;
};

// Never destroyed, so threads that finish after the exit hook still find it intact.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<Worker> workers;
    bool exiting = false;
    int failStarts = 0;
    int startsBeforeFailing = 0;
};

Registry& TheRegistry() {
    static Registry* registry = [] {
        auto* r = new Registry;
        std::atexit([] {
            Registry& reg = TheRegistry();
            {
                // The lock ends with this block because WaitForWorkerThreads takes the same
                // non-recursive mutex.
                std::lock_guard lock(reg.mutex);
                reg.exiting = true;
            }
            reg.changed.notify_all();
            WaitForWorkerThreads(std::chrono::seconds(3));
            std::lock_guard lock(reg.mutex);
            // A thread still blocked (a port never closed) is left to the end of the process.
            for (auto& w : reg.workers) {
                // A std::thread destroyed while joinable terminates the process, so each entry is
                // joined or detached before the list is cleared.
                if (w.done)
                    w.thread.join();
                else
                    w.thread.detach();
            }
            reg.workers.clear();
        });
        return r;
    }();
    return *registry;
}

// Joins the threads that have ended; called with the lock held.
void ReapFinished(Registry& reg) {
    for (auto it = reg.workers.begin(); it != reg.workers.end();) {
        if (it->done) {
            // Joining under the lock cannot deadlock: a thread sets done while holding the lock
            // and does not take it again.
            it->thread.join();
            it = reg.workers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void StartWorkerThread(std::function<void()> body) {
    Registry& reg = TheRegistry();
    std::lock_guard lock(reg.mutex);
    ReapFinished(reg);
    // With a count of 2 after 1, the first call starts normally, the next two throw and the fourth
    // starts again.
    if (reg.failStarts > 0 && reg.startsBeforeFailing > 0) {
        --reg.startsBeforeFailing;
    } else if (reg.failStarts > 0) {
        --reg.failStarts;
        throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused");
    }
    reg.workers.emplace_back();
    // A list never moves its elements, so the pointer stays valid while other entries come and go.
    Worker* self = &reg.workers.back();
    try {
        self->thread = std::thread([self, body = std::move(body)]() mutable {
            body();
            // What the body held is released before the thread counts as ended.
            body = nullptr;
            Registry& r = TheRegistry();
            {
                std::lock_guard l(r.mutex);
                self->done = true;
            }
            r.changed.notify_all();
        });
    } catch (...) {
        // An entry without a thread would never become done, and each later wait would run to its
        // timeout.
        reg.workers.pop_back();
        throw;
    }
}

void LingerUnlessExiting(std::chrono::milliseconds duration) {
    Registry& reg = TheRegistry();
    std::unique_lock lock(reg.mutex);
    // Finished threads notify the same variable; the predicate resumes the wait unless the process
    // is exiting.
    reg.changed.wait_for(lock, duration, [&] { return reg.exiting; });
}

bool WaitForWorkerThreads(std::chrono::milliseconds timeout) {
    Registry& reg = TheRegistry();
    std::unique_lock lock(reg.mutex);
    bool all = reg.changed.wait_for(lock, timeout, [&] {
        for (const auto& w : reg.workers)
            if (!w.done)
                return false;
        return true;
    });
    ReapFinished(reg);
    return all;
}

void FailWorkerThreadStartsForTesting(int count, int after) {
    Registry& reg = TheRegistry();
    std::lock_guard lock(reg.mutex);
    reg.failStarts = count;
    reg.startsBeforeFailing = after;
}
