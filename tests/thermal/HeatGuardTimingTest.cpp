// When the heat guard scans, keeps and lets go, on a clock the test moves.

#include "ThermalFixtures.h"
#include "platform/SerialQueue.h"
#include "thermal/HeatGuard.h"

#include <gtest/gtest.h>

namespace {

using HotApp = HeatGuard::HotApp;
using ThreadPriority::Outcome;

// A guard over a pretend system, on a clock the test moves; `changes` counts what the guard told.
struct Bench : ThermalTesting::PretendProcesses {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1000.0);
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("tidelark.heat");
    int changes = 0;
    std::unique_ptr<HeatGuard> guard;

    Bench()
    {
        guard = std::make_unique<HeatGuard>(clock, backend(), queue);
        guard->onChange = [this] { ++changes; };
    }

    ~Bench()
    {
        guard.reset();
        queue->sync([] {});
        MainQueue::drain();
    }

    // A sample, then whatever scan it started is finished and applied.
    void sample(std::optional<double> cpu, double after = 0)
    {
        clock->advance(after);
        guard->temperatureUpdated(cpu);
        queue->sync([] {});
        MainQueue::drain();
    }

    HotApp app(int32_t pid, const std::string& name, double cpu, uint64_t start = 1) { return HotApp {pid, name, cpu, start}; }

    // Two busy processes, a (pid 10) and b (pid 11), both held.
    bool holdTwo()
    {
        add(10, 50, "/usr/bin/a");
        add(11, 40, "/usr/bin/b");
        sample(90);
        return guard->top().size() >= 2 && guard->hold(guard->top().at(0)) && guard->hold(guard->top().at(1));
    }
};

TEST(HeatGuardTiming, ScansAtMostEveryFourSeconds)
{
    Bench b;
    b.add(10, 50, "/usr/bin/a");
    b.sample(80);
    EXPECT_EQ(b.scans, 1);
    EXPECT_EQ(b.guard->top(), (std::vector<HotApp> {b.app(10, "a", 50)}));
    EXPECT_EQ(b.changes, 1);
    b.sample(80, 3.9);
    b.sample(80, 0.0);
    EXPECT_EQ(b.scans, 1);
    b.sample(std::nullopt, 0.1);  // a sample without a temperature still lists
    EXPECT_EQ(b.scans, 2);
    EXPECT_EQ(b.changes, 1);  // the same list tells nobody
    b.rows.clear();
    b.sample(80, 4);
    EXPECT_TRUE(b.guard->top().empty());
    EXPECT_EQ(b.changes, 2);
}

TEST(HeatGuardTiming, AQuietMachineIsLookedAtOnlyForWhatIsListedOrHeld)
{
    Bench b;
    bool quiet = true;
    HeatGuard::Backend backend = b.backend();
    backend.quiet = [&] { return quiet; };
    b.guard = std::make_unique<HeatGuard>(b.clock, backend, b.queue);
    b.guard->onChange = [&] { ++b.changes; };

    b.add(10, 50, "/usr/bin/a");
    b.sample(80);
    EXPECT_EQ(b.scans, 0);  // quiet, nothing listed nor held: the queue is not even woken
    quiet = false;
    b.sample(80, 4);
    EXPECT_EQ(b.scans, 1);
    EXPECT_EQ(b.guard->top(), (std::vector<HotApp> {b.app(10, "a", 50)}));

    // Quiet again: the listed process is looked at once more, and the list empties.
    quiet = true;
    b.rows.clear();
    b.sample(80, 4);
    EXPECT_EQ(b.scans, 2);
    EXPECT_TRUE(b.guard->top().empty());
    b.sample(80, 4);
    EXPECT_EQ(b.scans, 2);

    // A held process is looked at on a quiet machine too, to see whether it ended.
    quiet = false;
    b.add(11, 40, "/usr/bin/b");
    b.sample(80, 4);
    ASSERT_EQ(b.guard->top().size(), 1u);
    ASSERT_TRUE(b.guard->hold(b.guard->top().at(0)));
    quiet = true;
    b.rows.clear();
    b.alive.clear();
    b.sample(80, 4);
    EXPECT_EQ(b.scans, 4);
    EXPECT_FALSE(b.guard->isHolding());
}

TEST(HeatGuardTiming, ReleasesAfterAMinuteBelowTheThreshold)
{
    struct Step {
        std::optional<double> cpu;
        double after;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        bool released;
    } cases[] = {
        {"60 s at 74 °C", {{74, 0}, {74, 30}, {74, 30}}, true},
        {"59.9 s at 74 °C", {{74, 0}, {74, 30}, {74, 29.9}}, false},
        {"one sample at 75 °C restarts the count", {{74, 0}, {74, 30}, {75, 1}, {74, 1}, {74, 30}, {74, 29}}, false},
        {"and the minute counts from the next cool sample", {{74, 0}, {75, 30}, {74, 1}, {74, 59}, {74, 1}}, true},
        {"a sample without a temperature restarts the count", {{74, 0}, {74, 30}, {std::nullopt, 1}, {74, 1}, {74, 59.5}}, false},
        {"hot all the time", {{90, 0}, {90, 120}}, false},
    };
    for (const auto& c : cases) {
        Bench b;
        b.add(10, 50, "/usr/bin/a");
        b.sample(90);
        ASSERT_TRUE(b.guard->hold(b.guard->top().at(0))) << c.what;
        b.calls.clear();
        b.changes = 0;
        for (const Step& s : c.steps)
            b.sample(s.cpu, s.after);
        EXPECT_EQ(!b.guard->isHolding(), c.released) << c.what;
        EXPECT_EQ(b.calls, c.released ? std::vector<std::string> {"release 10/1"} : std::vector<std::string> {})
            << c.what;
        EXPECT_EQ(b.changes, c.released ? 1 : 0) << c.what;
    }
}

TEST(HeatGuardTiming, AHoldRestartsTheCoolingMinute)
{
    Bench b;
    b.add(10, 50, "/usr/bin/a");
    b.add(11, 40, "/usr/bin/b");
    b.sample(74);
    ASSERT_TRUE(b.guard->hold(b.guard->top().at(0)));
    b.sample(74, 50);
    ASSERT_TRUE(b.guard->hold(b.guard->top().at(1)));
    b.sample(74, 20);  // 70 s since the first hold; the minute counts from here
    b.sample(74, 59);
    EXPECT_TRUE(b.guard->isHolding());
    b.sample(74, 1);
    EXPECT_FALSE(b.guard->isHolding());
    EXPECT_EQ(b.calls, (std::vector<std::string> {"hold 10/1", "hold 11/1", "release 10/1", "release 11/1"}));
}

TEST(HeatGuardTiming, HeldNamesReleaseAndQuit)
{
    Bench b;
    b.add(10, 50, "/Applications/Xcode.app/Contents/MacOS/Xcode");
    b.add(11, 40, "/Applications/Safari.app/Contents/MacOS/Safari");
    b.sample(90);
    EXPECT_FALSE(b.guard->isHolding());
    b.changes = 0;
    ASSERT_TRUE(b.guard->hold(b.guard->top().at(0)));
    ASSERT_TRUE(b.guard->hold(b.guard->top().at(1)));
    EXPECT_EQ(b.changes, 2);
    EXPECT_EQ(b.guard->heldNames(), (std::vector<std::string> {"Safari", "Xcode"}));

    // Holding the same process again renames it and keeps what it is to return to.
    ASSERT_TRUE(b.guard->hold(b.app(11, "Safari 2", 40)));
    EXPECT_EQ(b.guard->heldNames(), (std::vector<std::string> {"Safari 2", "Xcode"}));

    b.changes = 0;
    b.calls.clear();
    b.guard->releaseAllSync();
    EXPECT_FALSE(b.guard->isHolding());
    EXPECT_EQ(b.changes, 0);
    EXPECT_EQ(b.calls, (std::vector<std::string> {"release 10/1", "release 11/1"}));

    // Letting go with nothing held still tells the listener.
    b.calls.clear();
    b.guard->releaseAll();
    EXPECT_EQ(b.changes, 1);
    EXPECT_TRUE(b.calls.empty());
}

TEST(HeatGuardTiming, ARefusedHoldChangesNothing)
{
    for (const Outcome outcome : {Outcome::refused, Outcome::failed, Outcome::gone}) {
        Bench b;
        b.add(10, 50, "/usr/bin/a");
        b.sample(90);
        b.changes = 0;
        b.holdOutcome = outcome;
        EXPECT_FALSE(b.guard->hold(b.guard->top().at(0)));
        EXPECT_FALSE(b.guard->isHolding());
        EXPECT_EQ(b.changes, 0);
        b.guard->releaseAllSync();
        EXPECT_EQ(b.calls, (std::vector<std::string> {"hold 10/1"}));
    }
}

TEST(HeatGuardTiming, AHeldProcessThatEndsIsDroppedAtTheNextScan)
{
    Bench b;
    ASSERT_TRUE(b.holdTwo());

    // Process 10 is no longer busy but still runs: kept. Process 11 ended and its number went to a new
    // process with another start time: dropped, and the newcomer is a new candidate.
    b.rows.clear();
    b.alive.erase({11, 1});
    b.add(11, 30, "/usr/bin/b", 2);
    b.changes = 0;
    b.sample(90, 4);
    EXPECT_EQ(b.guard->heldNames(), (std::vector<std::string> {"a"}));
    EXPECT_EQ(b.guard->top(), (std::vector<HotApp> {b.app(11, "b", 30, 2)}));
    EXPECT_EQ(b.changes, 1);

    // Process 10 ends too, while the list stays the same: dropped without telling the listener.
    b.alive.erase({10, 1});
    b.sample(90, 4);
    EXPECT_FALSE(b.guard->isHolding());
    EXPECT_EQ(b.changes, 1);

    // Nothing left to let go: the newcomer with the reused number was never held.
    b.calls.clear();
    b.guard->releaseAllSync();
    EXPECT_TRUE(b.calls.empty());
}

TEST(HeatGuardTiming, AScanResultAfterTheGuardIsGoneIsDropped)
{
    auto clock = std::make_shared<FakeClock>();
    auto queue = std::make_shared<SerialQueue>("tidelark.heat");
    HeatGuard::Backend backend;
    backend.listProcesses = [] { return std::vector<HeatGuard::ProcessRow> {}; };
    int changes = 0;
    {
        HeatGuard guard(clock, backend, queue);
        guard.onChange = [&] { ++changes; };
        guard.temperatureUpdated(90);
        queue->sync([] {});
    }
    MainQueue::drain();
    EXPECT_EQ(changes, 0);
}

TEST(HeatGuardTiming, EveryHoldIsWrittenDownBeforeTheChange)
{
    Bench b;
    ASSERT_TRUE(b.holdTwo());
    // Held again: the record keeps the first hold's states rather than gaining a second entry.
    ASSERT_TRUE(b.guard->hold(b.guard->top().at(1)));
    EXPECT_EQ(b.records, (std::vector<std::string> {"10", "10 11", "10 11"}));

    // One that ended is taken off the record at the scan that finds it gone.
    b.records.clear();
    b.rows.erase(b.rows.begin());
    b.alive.erase({10, 1});
    b.sample(90, HeatGuard::scanInterval);
    EXPECT_EQ(b.records, (std::vector<std::string> {"11"}));

    b.records.clear();
    b.guard->releaseAllSync();
    EXPECT_EQ(b.records, (std::vector<std::string> {""}));
}

TEST(HeatGuardTiming, AHoldThatCannotBeWrittenDownIsNotMade)
{
    Bench b;
    b.add(10, 50, "/usr/bin/a");
    b.sample(90);
    b.recordWorks = false;
    b.changes = 0;
    EXPECT_FALSE(b.guard->hold(b.guard->top().at(0)));
    EXPECT_FALSE(b.guard->isHolding());
    EXPECT_EQ(b.changes, 0);
    // Asked with the hold, then written again without it.
    EXPECT_EQ(b.records, (std::vector<std::string> {"10", ""}));
}

TEST(HeatGuardTiming, NoHoldWhereThisUserCouldNotUndoIt)
{
    auto clock = std::make_shared<FakeClock>(1000.0);
    auto queue = std::make_shared<SerialQueue>("tidelark.heat");
    ThermalTesting::PretendProcesses p;
    p.add(10, 50, "/usr/bin/a");
    HeatGuard::Backend backend = p.backend();
    backend.canHold = [] { return false; };
    {
        HeatGuard guard(clock, backend, queue);
        guard.temperatureUpdated(90);
        queue->sync([] {});
        MainQueue::drain();
        ASSERT_EQ(guard.top().size(), 1u);
        EXPECT_FALSE(guard.canHold());
        EXPECT_FALSE(guard.hold(guard.top().at(0)));
        EXPECT_FALSE(guard.isHolding());
    }
    queue->sync([] {});
    MainQueue::drain();
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(p.records.empty());
}

TEST(HeatGuardTiming, AHeldProcessThatBecomesAnotherUsersIsLetGoAtTheNextScan)
{
    Bench b;
    ASSERT_TRUE(b.holdTwo());
    b.calls.clear();
    b.records.clear();
    b.changes = 0;
    // It took another user's identity: that user could not undo the hold, so it ends now.
    b.anotherUsers.insert({11, 1});
    b.sample(90, HeatGuard::scanInterval);
    EXPECT_EQ(b.calls, (std::vector<std::string> {"release 11/1"}));
    EXPECT_EQ(b.guard->heldNames(), (std::vector<std::string> {"a"}));
    EXPECT_EQ(b.records, (std::vector<std::string> {"10"}));
    EXPECT_EQ(b.changes, 1);
}

}  // namespace
