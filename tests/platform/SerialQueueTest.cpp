#include "platform/SerialQueue.h"

#include <atomic>
#include <gtest/gtest.h>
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
