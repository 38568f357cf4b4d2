/*
 * Exercises three small building blocks without waiting on a clock or an event loop. Timers are
 * fired by hand in rounds, observers are notified directly, and a descriptor is followed through a
 * move to its closing. The timer and observer tests both change the set of callbacks while it is
 * being walked.
 */
#include "platform/ObserverList.h"
#include "platform/RepeatingTimer.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace {

TEST(RepeatingTimer, ManualTimersFireUntilDestroyedEvenWhenOneStopsAnother)
{
    std::vector<int> fired;
    // Declared before the first timer so that its callback can refer to it; it is filled in
    // afterwards.
    std::unique_ptr<RepeatingTimer> second;
    auto first = Timers::start(2.0, 0.4, [&] {
        fired.push_back(1);
        second.reset();  // stops the later timer within the same round
    });
    second = Timers::start(3.0, 0.0, [&] { fired.push_back(2); });
    EXPECT_EQ(Timers::manualCount(), 2);
    EXPECT_EQ(Timers::newestManualInterval(), 3.0);
    // Only the first callback ran: the second was destroyed before its turn.
    EXPECT_EQ(Timers::fireManual(), 1);
    EXPECT_EQ(fired, std::vector<int>({1}));
    first.reset();
    EXPECT_EQ(Timers::fireManual(), 0);
    EXPECT_EQ(Timers::manualCount(), 0);
}

TEST(ObserverList, CallsInOrderAndLetsAHandlerRemoveItself)
{
    ObserverList<int> list;
    std::vector<std::string> calls;
    ObserverList<int>::Token selfRemoving;
    list.add([&](int v) { calls.push_back("a" + std::to_string(v)); });
    // The handler captures the token by reference, so it sees the value assigned after add
    // returns.
    selfRemoving = list.add([&](int v) {
        calls.push_back("b" + std::to_string(v));
        list.remove(selfRemoving);
    });
    list.notify(1);
    list.notify(2);
    EXPECT_EQ(calls, std::vector<std::string>({"a1", "b1", "a2"}));
    EXPECT_EQ(list.size(), 1u);
}

TEST(ObserverList, TokensAreDistinctVersionFourUuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto token = ObserverList<int>::makeToken();
        ASSERT_EQ(token.size(), 36u);
        // In the 8-4-4-4-12 layout, index 14 starts the third group and index 19 the fourth, which
        // hold the version and the variant.
        EXPECT_EQ(token[14], '4');
        EXPECT_NE(std::string("89AB").find(token[19]), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UniqueFd, ClosesOnScopeExitAndMovesOwnership)
{
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        raw = fd.get();
        UniqueFd moved = std::move(fd);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
    }
    // The number is no longer open once the scope has ended, so fcntl fails.
    EXPECT_EQ(fcntl(raw, F_GETFD), -1);
}

}  // namespace
