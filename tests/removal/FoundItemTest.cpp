/*
 * Checks the value types behind a search for an app's files: confidence levels, found items and
 * the vendor key taken from bundle identifiers. Items are built by hand and start without a size,
 * which is set and cleared later; one test sets it from a second thread while the first reads.
 */
#include "removal/FoundItem.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(Confidence, OrderAndRawValues)
{
    EXPECT_TRUE(Confidence::high > Confidence::medium && Confidence::medium > Confidence::low);
    EXPECT_EQ(confidenceFromRawValue(2), std::optional<Confidence>(Confidence::high));
    // Raw values outside the known levels give an empty optional, not a made-up level.
    EXPECT_FALSE(confidenceFromRawValue(3));
    EXPECT_FALSE(confidenceFromRawValue(-1));
    EXPECT_STREQ(confidenceLabel(Confidence::medium), "Média");
}

TEST(FoundItem, NameSizeAndAdminNeed)
{
    // The trailing slash must not leave the name empty.
    FoundItem item("/Users/x/Library/Caches/com.example.app/", "Caches", "Identificador com.example.app",
                   Confidence::high, true);
    EXPECT_EQ(item.name(), "com.example.app");
    EXPECT_FALSE(item.isAppBundle);
    EXPECT_FALSE(item.size());
    item.setSize(4096);
    EXPECT_EQ(item.size(), std::optional<int64_t>(4096));
    item.setSize(std::nullopt);
    EXPECT_FALSE(item.size());

    FoundItem own(TestEnv::home() + "/Library/Caches/x", "Caches", "r", Confidence::low, false);
    // The parent folder has to exist by the time needsAdmin is asked, because a missing parent
    // counts as needing the administrator, as the next item shows.
    TestEnv::makeDirs(TestEnv::home() + "/Library/Caches");
    EXPECT_FALSE(own.needsAdmin());
    FoundItem missingParent("/nonexistent/folder/x", "L", "r", Confidence::low, false);
    EXPECT_TRUE(missingParent.needsAdmin());
}

TEST(FoundItem, SizeAndSelectionAreSafeAcrossThreads)
{
    FoundItem item("/x/y", "L", "r", Confidence::low, false);
    std::thread writer([&] {
        for (int i = 0; i < 100000; ++i) {
            item.setSize(i);
            item.setSelected(i % 2 == 0);
        }
    });
    int64_t last = -1;
    for (int i = 0; i < 100000; ++i) {
        // Empty is allowed, since the reader can get ahead of the first setSize.
        if (auto s = item.size()) {
            EXPECT_GE(*s, 0);
            last = *s;
        }
        (void)item.selected();
    }
    // After the join the writer's last value, 99999, must be the one that remains.
    writer.join();
    EXPECT_EQ(item.size(), std::optional<int64_t>(99999));
    (void)last;
}

TEST(SearchTerms, VendorKey)
{
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> key;
    };
    // The key is the second component without its hyphen, provided a third one follows:
    // "com..vendor" has just two once the empty one is dropped. A component as short as "hp" gives
    // none.
    const Case cases[] = {
        {{"com.microsoft.Word"}, "microsoft"},
        {{"com.apple.Safari"}, "apple"},
        {{"org.videolan.vlc"}, "videolan"},
        {{"com.my-company.app"}, "mycompany"},
        {{"com.hp.scanner"}, std::nullopt},
        {{"com.vendor"}, std::nullopt},
        {{"com..vendor"}, std::nullopt},  // empty components do not count
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SearchTerms t;
        t.ids = c.ids;
        t.names = {"Some Name"};
        EXPECT_EQ(t.vendorKey(), c.key) << (c.ids.empty() ? "-" : c.ids[0]);
    }
    EXPECT_TRUE(SearchTerms().teamIsShared());
}

}  // namespace
