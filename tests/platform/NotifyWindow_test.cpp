// The notification window: reports from worker threads reach the main thread in order,
// senders wait until handled, and nothing waits on a released window or a stopped sender.
#include "platform/EventPump.h"
#include "platform/NotifyWindow.h"
#include "tests/comm/CommTestSupport.h"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Log {
    std::vector<uint32_t> messages;
    std::thread::id thread;
};

TEST(NotifyWindow, DeliversOnItsOwnThreadInTheOrderSent) {
    Log log;
    auto window = NotifyWindow::Allocate([&](TMessage& m) {
        log.messages.push_back(m.Msg + uint32_t(m.LParam));
        log.thread = std::this_thread::get_id();
    });
    std::stop_source stop;
    std::atomic<int> handled{0};
    std::thread worker([&] {
        handled += window->SendMessage(1, 0, 10, stop.get_token());
        window->PostMessage(2, 0, 20);
        handled += window->SendMessage(3, 0, 30, stop.get_token());
    });
    EXPECT_TRUE(PumpUntil([&] { return handled == 2; }));
    worker.join();
    EXPECT_EQ(log.messages, (std::vector<uint32_t>{11, 22, 33}));
    EXPECT_EQ(log.thread, std::this_thread::get_id());
}

TEST(NotifyWindow, AStoppedSenderIsReleasedAndItsMessageDropped) {
    int calls = 0;
    auto window = NotifyWindow::Allocate([&](TMessage&) { ++calls; });
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = window->SendMessage(1, 0, 0, stop.get_token()); });
    // The main thread handles no events meanwhile, so only the stop can release the sender.
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    worker.join();
    EXPECT_EQ(result, 0);
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 0);
}

TEST(NotifyWindow, ReleasingDropsQueuedMessagesAndReleasesSenders) {
    int calls = 0;
    auto window = NotifyWindow::Allocate([&](TMessage&) { ++calls; });
    std::stop_source never;
    std::atomic<int> result{-1};
    window->PostMessage(1, 0, 0);
    std::thread worker([&] { result = window->SendMessage(2, 0, 0, never.get_token()); });
    while (result == -1) {
        // Released once the message is queued; the sender must not wait for a handler.
        std::this_thread::sleep_for(20ms);
        window->Release();
    }
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(window->PostMessage(3, 0, 0));
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 0);
}

TEST(NotifyWindow, CanBeReleasedFromInsideItsOwnProcedure) {
    int calls = 0;
    std::shared_ptr<NotifyWindow> window;
    window = NotifyWindow::Allocate([&](TMessage&) {
        ++calls;
        window->Release();
    });
    window->PostMessage(1, 0, 0);
    window->PostMessage(2, 0, 0);
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 1);
}

// A short wait ends at its exact deadline when nothing arrives; reports sent meanwhile are
// handled when it ends, in the order sent; a long wait is still ended by a report at once.
TEST(NotifyWindow, ReportsDuringPacingWaitsAreHandledInOrderAndLongWaitsStayResponsive) {
    using Clock = std::chrono::steady_clock;
    ProcessMessages();
    for (int i = 0; i < 20; ++i) {
        const auto deadline = Clock::now() + 3ms;
        WaitForEventsUntil(deadline);
        EXPECT_GE(Clock::now(), deadline);
    }

    Log log;
    auto window = NotifyWindow::Allocate([&](TMessage& m) { log.messages.push_back(m.Msg); });
    std::stop_source stop;
    std::atomic<int> handled{0};
    std::thread worker([&] {
        for (uint32_t k = 0; k < 30; k += 3) {
            window->PostMessage(k + 1, 0, 0);
            handled += window->SendMessage(k + 2, 0, 0, stop.get_token());
            window->PostMessage(k + 3, 0, 0);
        }
    });
    const auto limit = Clock::now() + 10s;
    while (handled < 10 && Clock::now() < limit)
        WaitForEventsUntil(Clock::now() + 15ms);
    worker.join();
    ProcessMessages();
    std::vector<uint32_t> expected;
    for (uint32_t k = 1; k <= 30; ++k)
        expected.push_back(k);
    EXPECT_EQ(log.messages, expected);

    std::atomic<bool> sent{false};
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        sent = window->SendMessage(99, 0, 0, stop.get_token());
    });
    const auto start = Clock::now();
    while (log.messages.back() != 99 && Clock::now() - start < 10s)
        WaitForEventsUntil(Clock::now() + 10s);
    late.join();
    EXPECT_TRUE(sent);
    EXPECT_LT(Clock::now() - start, 5s);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
