#include "memory/MemoryMonitor.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <gtest/gtest.h>

namespace {

MemorySnapshot reading(uint64_t used, uint64_t total)
{
    MemorySnapshot s;
    s.total = total;
    s.app = used;
    return s;
}

// A monitor fed from a queue of readings (nothing = a failed reading), on the manual timers.
struct Fed {
    explicit Fed(MemoryMonitor::Options options = {}) : monitor([this] { return next(); }, options) {}

    std::optional<MemorySnapshot> next()
    {
        std::lock_guard lock(mutex);
        if (queue.empty())
            return std::optional<MemorySnapshot> {};
        auto reading = queue.front();
        queue.pop_front();
        return reading;
    }

    std::mutex mutex;
    std::deque<std::optional<MemorySnapshot>> queue;
    MemoryMonitor monitor;
};

TEST(MemoryMonitor, SamplesAtOnceThenEveryTwoSeconds)
{
    Fed fed;
    fed.queue = {reading(25, 100), reading(50, 100)};
    int calls = 0;
    fed.monitor.addObserver([&](const std::optional<MemorySnapshot>&) { ++calls; });
    EXPECT_EQ(calls, 0);  // nothing before the first reading
    fed.monitor.start();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Timers::newestManualInterval(), 2.0);
    Timers::fireManual();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fed.monitor.history(), (std::vector<double> {25, 50}));
    // Starting again replaces the timer instead of adding one.
    const int timers = Timers::manualCount();
    fed.monitor.start();
    EXPECT_EQ(Timers::manualCount(), timers);
}

TEST(MemoryMonitor, HistoryKeepsTheNewest150)
{
    Fed fed;
    for (int i = 0; i < 151; ++i)
        fed.queue.push_back(reading(static_cast<uint64_t>(i % 100), 100));
    fed.monitor.start();
    for (int i = 1; i < 151; ++i)
        Timers::fireManual();
    ASSERT_EQ(fed.monitor.history().size(), 150u);
    EXPECT_EQ(fed.monitor.history().front(), 1.0);  // the first reading went
    EXPECT_EQ(fed.monitor.history().back(), 50.0);
    Timers::fireManual();  // a failed reading removes nothing
    EXPECT_EQ(fed.monitor.history().size(), 150u);
}

TEST(MemoryMonitor, FailedReadingClearsLastKeepsHistory)
{
    Fed fed;
    fed.queue = {reading(10, 100), std::nullopt, reading(30, 100)};
    std::vector<bool> seen;
    fed.monitor.addObserver([&](const std::optional<MemorySnapshot>& s) { seen.push_back(s.has_value()); });
    fed.monitor.start();
    Timers::fireManual();
    EXPECT_FALSE(fed.monitor.last());
    // Registered now: there is no last reading to call it with.
    int lateCalls = 0;
    fed.monitor.addObserver([&](const std::optional<MemorySnapshot>&) { ++lateCalls; });
    EXPECT_EQ(lateCalls, 0);
    Timers::fireManual();
    EXPECT_EQ(seen, (std::vector<bool> {true, false, true}));
    EXPECT_EQ(fed.monitor.history(), (std::vector<double> {10, 30}));
    EXPECT_EQ(lateCalls, 1);
}

TEST(MemoryMonitor, ObserversAddedAfterAReadingAreCalledAtOnce)
{
    Fed fed;
    fed.queue = {reading(0, 0), reading(5, 10)};
    fed.monitor.start();
    EXPECT_EQ(fed.monitor.history(), (std::vector<double> {0}));  // total 0 gives 0
    std::optional<MemorySnapshot> got;
    const auto token = fed.monitor.addObserver([&](const std::optional<MemorySnapshot>& s) { got = s; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->total, 0u);
    fed.monitor.removeObserver(token);
    fed.monitor.removeObserver("not-a-token");
    Timers::fireManual();
    EXPECT_EQ(got->total, 0u);  // removed: the second reading did not reach it
}

TEST(MemoryMonitor, TimerOutlivingTheMonitorDoesNothing)
{
    auto fed = std::make_unique<Fed>();
    fed->monitor.start();
    fed.reset();
    EXPECT_EQ(Timers::fireManual(), 0);
}

// The shared monitor's way: a reading wakes the main thread only when it changes what an observer
// shows (an observer that does not say gets every one), while someone asks for each one, and after
// 10 s without any; every reading still counts in the history.
TEST(MemoryMonitor, AReadingIsDeliveredWhenWhatAnObserverShowsChanges)
{
    struct Step {
        const char* what;
        uint64_t used;  // of 100
        bool delivered;
        int ask = 0;      // 1: ask for every reading first, -1: stop asking
        double wait = 0;  // seconds the clock moves first
    };
    const Step steps[] = {
        {"the first reading", 40, true},
        {"a change the tens do not show", 43, false},
        {"another", 47, false},
        {"the tens change", 52, true},
        {"asked for every reading", 53, true, 1},
        {"asking stops: one goes", 54, true, -1},
        {"then quiet again", 55, false},
        {"10 s without a delivery", 56, true, 0, 10},
    };
    auto clock = std::make_shared<FakeClock>();
    Fed fed(MemoryMonitor::Options {false, SampleGate::Pass::changesOnly, clock});
    for (const Step& step : steps)
        fed.queue.push_back(reading(step.used, 100));
    std::vector<uint64_t> seen;
    fed.monitor.addObserver([&](const std::optional<MemorySnapshot>& s) { seen.push_back(s->app); },
                            [](const std::optional<MemorySnapshot>& s) { return std::to_string(s->app / 10); });
    bool started = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.ask)
            fed.monitor.wantEverySample(&seen, step.ask > 0);
        clock->advance(step.wait);
        const size_t before = seen.size();
        if (!started)
            fed.monitor.start();
        else
            Timers::fireManual();
        started = true;
        EXPECT_EQ(seen.size() - before, step.delivered ? 1u : 0u);
        EXPECT_EQ(fed.monitor.last()->app, step.used);  // read, delivered or not
    }
    EXPECT_EQ(fed.monitor.history().size(), std::size(steps));

    // An observer that does not say what it shows gets every reading; once it goes, quiet again.
    int every = 0;
    const auto token = fed.monitor.addObserver([&](const std::optional<MemorySnapshot>&) { ++every; });
    EXPECT_EQ(every, 1);  // at once, with the newest reading
    fed.queue = {reading(57, 100), reading(58, 100), reading(59, 100)};
    Timers::fireManual();
    EXPECT_EQ(every, 2);
    fed.monitor.removeObserver(token);
    const size_t before = seen.size();
    Timers::fireManual();
    Timers::fireManual();
    EXPECT_EQ(seen.size(), before);
}

TEST(MemoryMonitor, OnTheSamplingQueueItReadsThereAndDeliversOnTheMainThread)
{
    Fed fed(MemoryMonitor::Options {true, SampleGate::Pass::everySample, nullptr});
    fed.queue = {reading(10, 100), reading(20, 100)};
    const auto mainThread = std::this_thread::get_id();
    std::vector<uint64_t> seen;
    int elsewhere = 0;
    fed.monitor.addObserver([&](const std::optional<MemorySnapshot>& s) {
        elsewhere += std::this_thread::get_id() != mainThread;
        seen.push_back(s ? s->app : 0);
    });
    const int mainTimers = Timers::manualCount();
    fed.monitor.start();
    EXPECT_EQ(seen, (std::vector<uint64_t> {10}));  // the first reading at once, where start() was called
    EXPECT_EQ(Timers::manualCount(), mainTimers);    // the main thread has no timer to wake it
    for (int i = 0; i < 1000 && seen.size() < 2; ++i) {  // the queue's timer, 2 s later
        MainQueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, (std::vector<uint64_t> {10, 20}));
    EXPECT_EQ(elsewhere, 0);
}

}  // namespace
