/*
 * Pins down the table of folders that the search walks, by row number, path, label and kind. The
 * first test reads the table built for the test environment, and the second calls buildLocations
 * with chosen values to see how the optional per-user folders change it.
 */
#include "removal/LeftoverFinder.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(Locations, FortySixRowsInOrder)
{
    const auto& rows = LeftoverFinder::locations();
    // Stops the test on a wrong size, so the fixed row numbers below never index past the end.
    ASSERT_EQ(rows.size(), 46u);
    const std::string lib = TestEnv::home() + "/Library";
    EXPECT_EQ(rows[0].path, lib + "/Application Support");
    EXPECT_EQ(rows[0].label, "Application Support");
    EXPECT_EQ(rows[4].kind, LeftoverFinder::Kind::groupContainers);
    EXPECT_FALSE(rows[4].orphanScan);
    EXPECT_EQ(rows[6].path, lib + "/Preferences/ByHost");
    EXPECT_EQ(rows[9].kind, LeftoverFinder::Kind::diagnostic);
    EXPECT_EQ(rows[13].kind, LeftoverFinder::Kind::launchd);
    EXPECT_EQ(rows[23].path, lib + "/Application Support/CrashReporter");
    EXPECT_EQ(rows[24].path, TestEnv::root() + "/Library/Application Support");
    EXPECT_EQ(rows[30].label, "LaunchDaemons");
    EXPECT_EQ(rows[43].path, TestEnv::root() + "/private/var/db/receipts");
    EXPECT_EQ(rows[43].kind, LeftoverFinder::Kind::receipts);
    EXPECT_EQ(rows[44].path, TestEnv::home() + "/.cache");
    EXPECT_EQ(rows[44].label, "Cache do usuário (var/folders)");
    EXPECT_EQ(rows[45].path, TestEnv::tmp());
    EXPECT_EQ(rows[45].label, "Temporários (var/folders)");
    int orphanRows = 0;
    // The flag adds 1 or 0, which gives the number of rows that take part in the orphan scan.
    for (const auto& r : rows)
        orphanRows += r.orphanScan;
    EXPECT_EQ(orphanRows, 20);
}

TEST(Locations, PerUserRowsAreDroppedWhenMissing)
{
    // Each missing folder removes one row: 46 with both, 45 with one, 44 with neither. The
    // trailing slash of "/c/" is stripped as well.
    EXPECT_EQ(LeftoverFinder::buildLocations("/h", std::string("/c/"), std::nullopt).size(), 45u);
    EXPECT_EQ(LeftoverFinder::buildLocations("/h", std::string("/c/"), std::nullopt).back().path, "/c");
    EXPECT_EQ(LeftoverFinder::buildLocations("/h", std::nullopt, std::string("/t")).back().label,
              "Temporários (var/folders)");
    EXPECT_EQ(LeftoverFinder::buildLocations("/h", std::nullopt, std::nullopt).size(), 44u);
}

}  // namespace
