/*
 * Checks the status of single items and the identity of whole folder chains against a real tree.
 * The first test looks at one link both as itself and through to its target. The second records
 * the identities from a base down through named folders, expects a refusal for anything but plain
 * real folders below the base, and shows that a replaced folder changes the chain.
 */
#include "TestEnv.h"
#include "platform/ItemStatus.h"
#include "platform/SystemFacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ItemStatus::Kind;

TEST(ItemStatus, AnItemAndWhatItLeadsToAreToldApart)
{
    const std::string root = TestEnv::makeFolder("status");
    const std::string folder = TestEnv::makeDirs(root + "/folder");
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(folder.c_str(), (root + "/link").c_str()), 0);
    const auto item = ItemStatus::ofItem(root + "/link");
    const auto target = ItemStatus::following(root + "/link");
    ASSERT_TRUE(item && target);
    EXPECT_EQ(item->kind, Kind::symlink);
    EXPECT_EQ(target->kind, Kind::folder);
    EXPECT_EQ(target->permissions, 0700u);
    EXPECT_EQ(target->owner, SystemFacts::effectiveUserId());
    EXPECT_FALSE(ItemStatus::ofItem(root + "/missing"));
    EXPECT_FALSE(ItemStatus::following(""));
}

TEST(ItemStatus, AFolderChainNeverGoesThroughALinkBelowItsBase)
{
    const std::string root = TestEnv::makeFolder("chain");
    TestEnv::makeDirs(root + "/a/b");
    TestEnv::writeFile(root + "/a/file");
    ASSERT_EQ(symlink((root + "/a").c_str(), (root + "/to-a").c_str()), 0);

    const auto chain = ItemStatus::folderChain(root, {"a", "b"});
    ASSERT_TRUE(chain);
    // The base counts too: root, a and b give three entries.
    ASSERT_EQ(chain->size(), 3u);
    // The base is the caller's own starting point: a link there is followed.
    const auto viaLinkedBase = ItemStatus::folderChain(root + "/to-a", {"b"});
    ASSERT_TRUE(viaLinkedBase);
    // Starting at the link to a gives the identities of a and b, entries 1 and 2 of the chain from
    // root.
    EXPECT_EQ(*viaLinkedBase, (std::vector<ItemStatus::FolderId> {(*chain)[1], (*chain)[2]}));

    const struct {
        const char* why;
        std::vector<std::string> names;
    } refused[] = {
        {"a link on the way", {"to-a", "b"}},
        {"a file on the way", {"a", "file"}},
        {"a missing folder", {"a", "c"}},
        {"a name that climbs", {"a", ".."}},
        {"a name that is a path", {"a/b"}},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(ItemStatus::folderChain(root, r.names)) << r.why;

    // A folder made anew at the same place is another folder.
    ASSERT_EQ(rename((root + "/a/b").c_str(), (root + "/a/b.old").c_str()), 0);
    // The old folder was renamed, not removed, so its inode stays in use and the new folder cannot
    // be given the same number.
    TestEnv::makeDirs(root + "/a/b");
    const auto again = ItemStatus::folderChain(root, {"a", "b"});
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *chain);
}

}  // namespace
