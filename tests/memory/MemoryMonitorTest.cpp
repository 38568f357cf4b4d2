#include "memory/MemoryMonitor.h"
#include "platform/RepeatingTimer.h"

#include <deque>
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
    std::deque<std::optional<MemorySnapshot>> queue;
    MemoryMonitor monitor {[this] {
        if (queue.empty())
            return std::optional<MemorySnapshot> {};
        auto next = queue.front();
        queue.pop_front();
        return next;
    }};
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

}  // namespace
