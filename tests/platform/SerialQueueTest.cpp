#include "platform/SerialQueue.h"

#include <atomic>
#include <cmath>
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

// When the timers of one queue fire over a span of seconds, waking the queue as it does: at the earliest
// due time, taking with it every timer whose tolerance reaches that far. The fire times of each timer,
// in seconds from the start, and the number of wake-ups.
struct Fired {
    std::vector<std::vector<double>> times;
    int wakeUps = 0;
};

Fired fireOver(std::vector<SerialQueue::Timing> timers, double seconds, double heldAt = -1, double heldFor = 0)
{
    using Clock = SerialQueue::Clock;
    const Clock::time_point start {};
    const auto at = [&](double s) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto secondsOf = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count(); };
    Fired fired;
    fired.times.resize(timers.size());
    while (true) {
        Clock::time_point now = Clock::time_point::max();
        for (const SerialQueue::Timing& t : timers)
            now = std::min(now, t.due);
        if (heldAt >= 0 && now >= at(heldAt)) {  // a long block holds the queue
            now = std::max(now, at(heldAt + heldFor));
            heldAt = -1;
        }
        if (now > at(seconds))
            return fired;
        ++fired.wakeUps;
        for (size_t i = 0; i < timers.size(); ++i) {
            if (!timers[i].firesAt(now))
                continue;
            fired.times[i].push_back(secondsOf(now));
            timers[i].fired(now);
        }
    }
}

SerialQueue::Timing timing(double interval, double tolerance, double firstDue)
{
    const auto d = [](double s) {
        return std::chrono::duration_cast<SerialQueue::Clock::duration>(std::chrono::duration<double>(s));
    };
    return {d(interval), d(tolerance), SerialQueue::Clock::time_point {} + d(firstDue)};
}

std::vector<double> gaps(const std::vector<double>& times)
{
    std::vector<double> out;
    for (size_t i = 1; i < times.size(); ++i)
        out.push_back(std::round((times[i] - times[i - 1]) * 1000) / 1000);
    return out;
}

TEST(SerialQueue, TimersNearlyDueTogetherShareWakeUpsAndKeepTheirRate)
{
    struct Case {
        const char* what;
        std::vector<SerialQueue::Timing> timers;
        std::vector<size_t> ticksPerMinute;
        int wakeUps;
        bool secondTwoOrFourSecondsApart = false;
    };
    const std::vector<Case> cases = {
        // Every 3 s with 2 s to spare, beside a reading every 2 s (whatever their phases): it comes only
        // in the reading's wake-ups, 2 or 4 s apart, and still 20 times a minute.
        {"list beside readings", {timing(2, 0.4, 2), timing(3, 2, 3)}, {30, 20}, 30, true},
        {"list started between readings", {timing(2, 0.4, 2), timing(3, 2, 3.7)}, {30, 20}, 30, true},
        {"list started just after a reading", {timing(2, 0.4, 2), timing(3, 2, 2.05)}, {30, 20}, 30, true},
        // Two samplers a moment apart wake the queue once.
        {"two samplers", {timing(2, 0.4, 2), timing(2, 0.4, 2.3)}, {30, 30}, 30},
        // Too far apart for their tolerance: each wakes the queue itself.
        {"apart", {timing(2, 0.4, 2), timing(2, 0.4, 3)}, {30, 29}, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fired fired = fireOver(c.timers, 60.5);
        for (size_t i = 0; i < c.timers.size(); ++i)
            EXPECT_EQ(fired.times[i].size(), c.ticksPerMinute[i]) << "timer " << i;
        EXPECT_EQ(fired.wakeUps, c.wakeUps);
        if (c.secondTwoOrFourSecondsApart) {
            for (double gap : gaps(fired.times[1]))
                EXPECT_TRUE(std::abs(gap - 2) < 0.001 || std::abs(gap - 4) < 0.001) << gap;
        }
    }
}

TEST(SerialQueue, ATimerHeldUpStartsAfreshInsteadOfCatchingUp)
{
    // A block held the queue from 4.5 s to 14.5 s: the timer fires once when it ends, then every 2 s
    // from there, without the four ticks it missed.
    const Fired fired = fireOver({timing(2, 0, 2)}, 20.5, 4.5, 10);
    EXPECT_EQ(gaps(fired.times[0]), (std::vector<double> {2, 10.5, 2, 2, 2}));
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

TEST(MainQueue, ABatchHandsItsBlocksOverAsOneInTheirOrder)
{
    std::vector<int> order;
    SerialQueue worker("tidelark.work");
    worker.sync([&] {
        MainQueue::Batch together;
        MainQueue::async([&] { order.push_back(1); });
        {
            MainQueue::Batch inner;  // a batch inside another ends into it
            MainQueue::async([&] { order.push_back(2); });
        }
        MainQueue::async([&] { order.push_back(3); });
        EXPECT_EQ(MainQueue::drain(), 0);
    });
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
    worker.sync([&] { MainQueue::async([&] { order.push_back(4); }); });  // without a batch, at once
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3, 4}));
}

TEST(MainQueue, TheTicksOfOneWakeUpReachTheMainThreadTogether)
{
    SerialQueue q("tidelark.test");
    std::atomic<int> ticks {0};
    std::vector<int> order;
    std::unique_ptr<RepeatingTimer> first;
    std::unique_ptr<RepeatingTimer> second;
    std::mutex timers;
    const auto tick = [&](int which, std::unique_ptr<RepeatingTimer>& self) {
        MainQueue::async([&order, which] { order.push_back(which); });
        std::lock_guard lock(timers);
        self.reset();
        ++ticks;
    };
    // The queue is held by a block until both timers are due, however slowly this machine registers
    // them: the wake-up after the block finds both due and runs them in one round.
    std::mutex holdQueue;
    std::unique_lock hold(holdQueue);
    q.async([&] { std::lock_guard held(holdQueue); });
    {
        std::lock_guard lock(timers);
        first = q.repeat(0.01, 0, [&] { tick(1, first); });
        second = q.repeat(0.01, 0, [&] { tick(2, second); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    hold.unlock();
    ASSERT_TRUE(waitFor([&] { return ticks == 2; }));
    q.sync([] {});
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(order, (std::vector<int> {1, 2}));
}

}  // namespace
