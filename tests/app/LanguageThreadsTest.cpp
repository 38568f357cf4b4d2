#include "text/Localization.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Workers translate while the language menu switches the language on the main thread; run under the
// thread sanitizer this shows the reads and the switch do not race.
TEST(LanguageThreads, WorkersReadTheLanguageWhileTheMenuChangesIt)
{
    std::atomic<bool> stop {false};
    std::atomic<int> reads {0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            while (!stop.load()) {
                const AppLanguage lang = Localization::current();
                const std::string text = L("%d núcleos", 4);
                EXPECT_TRUE(lang == AppLanguage::pt || lang == AppLanguage::en);
                EXPECT_FALSE(text.empty());
                reads.fetch_add(1);
            }
        });
    for (int i = 0; i < 40; ++i)
        Localization::set(i % 2 ? AppLanguage::en : AppLanguage::pt);
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(Localization::current(), AppLanguage::en);
}

}  // namespace
