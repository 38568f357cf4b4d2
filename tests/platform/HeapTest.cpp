#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long residentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

}  // namespace

// Threads that allocate and free many small blocks leave the pages with their own pools; one block kept
// at the end of each pool stops the pool from shrinking by itself, as a kept result does in a real walk.
TEST(Heap, ReleasesWhatOtherThreadsFreed)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizers bring their own allocator";
    constexpr int kThreads = 4;
    constexpr size_t kBlocks = 16384;   // 16 MiB of 1 KiB blocks per thread
    std::vector<void*> kept(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&kept, t] {
            std::vector<char*> blocks;
            for (size_t i = 0; i < kBlocks; ++i) {
                auto* block = static_cast<char*>(std::malloc(1024));
                for (size_t k = 0; k < 1024; k += 64)
                    block[k] = 1;   // touched, so resident
                blocks.push_back(block);
            }
            kept[static_cast<size_t>(t)] = std::malloc(1024);
            for (char* block : blocks)
                std::free(block);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const long before = residentKiB();
    Heap::releaseFreeMemory();
    const long after = residentKiB();
    for (void* p : kept)
        std::free(p);
    ASSERT_GT(before, 0);
    // 64 MiB were freed; most of it goes back.
    EXPECT_LT(after, before - 32 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}
