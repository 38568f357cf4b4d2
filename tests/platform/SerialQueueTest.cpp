#include "platform/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(SerialQueue, RunsBlocksInOrderOnOneThread)
{
    std::vector<int> order;
    std::thread::id first;
    std::atomic<bool> sameThread {true};
    {
        SerialQueue q("tidelark.test");
        for (int i = 0; i < 100; ++i)
            q.async([&, i] {
                if (i == 0)
                    first = std::this_thread::get_id();
                else if (std::this_thread::get_id() != first)
                    sameThread = false;
                order.push_back(i);
            });
        int seen = -1;
        q.sync([&] { seen = static_cast<int>(order.size()); });
        EXPECT_EQ(seen, 100);
    }
    EXPECT_TRUE(sameThread);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(SerialQueue, DestructionWaitsForSubmittedBlocks)
{
    std::atomic<int> ran {0};
    {
        SerialQueue q("tidelark.test", SerialQueue::Priority::Background);
        for (int i = 0; i < 10; ++i)
            q.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 10);
}

TEST(SerialQueue, ReleaseReturnsAtOnceAndTheBlocksStillRun)
{
    std::mutex gate;
    std::unique_lock hold(gate);
    std::atomic<int> ran {0};
    auto q = std::make_unique<SerialQueue>("tidelark.test");
    q->async([&] {
        std::lock_guard wait(gate);  // blocked until the test lets go
        ++ran;
    });
    q->async([&] { ++ran; });
    SerialQueue::release(std::move(q));  // would deadlock here if it waited for the queue
    EXPECT_EQ(ran, 0);
    hold.unlock();
    for (int i = 0; i < 2000 && ran < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, 2);
}

// Waits, a few seconds at most, until the condition holds.
template <typename F>
bool waitFor(F condition)
{
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

TEST(SerialQueue, RepeatsOnItsOwnThreadBetweenBlocksUntilTheTimerGoes)
{
    SerialQueue q("tidelark.test");
    std::thread::id queueThread;
    q.sync([&] { queueThread = std::this_thread::get_id(); });
    std::atomic<int> ticks {0};
    std::atomic<int> elsewhere {0};
    auto timer = q.repeat(0.005, 0.001, [&] {
        elsewhere += std::this_thread::get_id() != queueThread;
        ++ticks;
    });
    ASSERT_TRUE(waitFor([&] { return ticks >= 3; }));
    int blocks = 0;
    q.sync([&] { ++blocks; });  // blocks still run while a timer repeats
    EXPECT_EQ(blocks, 1);
    ASSERT_TRUE(waitFor([&] { return ticks >= 5; }));
    timer.reset();
    q.sync([] {});
    const int stopped = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.sync([] {});
    EXPECT_EQ(ticks.load(), stopped);
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST(SerialQueue, ATimerStopsFromItsOwnTickAndMayOutliveItsQueue)
{
    std::unique_ptr<RepeatingTimer> outlivesTheQueue;  // destroyed after the queue: touches nothing of it
    SerialQueue q("tidelark.test");
    outlivesTheQueue = q.repeat(3600, 0, [] {});
    std::atomic<int> selfTicks {0};
    std::atomic<int> otherTicks {0};
    std::unique_ptr<RepeatingTimer> self;
    std::unique_ptr<RepeatingTimer> other;
    std::mutex timers;
    {
        std::lock_guard lock(timers);
        self = q.repeat(0.005, 0, [&] {
            ++selfTicks;
            std::lock_guard held(timers);
            self.reset();  // ends itself
        });
        other = q.repeat(0.002, 0, [&] { ++otherTicks; });
    }
    ASSERT_TRUE(waitFor([&] { return selfTicks >= 1 && otherTicks >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(selfTicks.load(), 1);
    {
        std::lock_guard lock(timers);
        other.reset();
    }
}

TEST(MainQueue, BlocksWaitForTheMainThreadPump)
{
    std::vector<int> order;
    {
        SerialQueue worker("tidelark.work");
        worker.sync([&] { MainQueue::async([&] { order.push_back(1); }); });
        worker.sync([&] { MainQueue::async([&] { order.push_back(2); }); });
    }
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(MainQueue::drain(), 2);
    EXPECT_EQ(order, (std::vector<int> {1, 2}));
    EXPECT_TRUE(MainQueue::isMainThread());
}

}  // namespace
