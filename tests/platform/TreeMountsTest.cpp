/*
 * Builds small folder trees, mounts a tmpfs or binds a folder or file into them, and checks what
 * TreeMounts reports through descriptors opened on those folders. mountInside is asked about a
 * whole tree, placeOf and sameMount about single entries of a folder. The two mounting tests need
 * root and skip themselves without it, or when the mount fails. The depth test mounts nothing and
 * so runs for ordinary users too.
 */
#include "TestEnv.h"
#include "TestMounts.h"
#include "platform/TreeMounts.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// O_PATH gives a descriptor that names the folder without opening it for reading. A failed open
// hands -1 to UniqueFd, which the case loop checks before using it.
UniqueFd openPath(const std::string& path) { return UniqueFd(open(path.c_str(), O_PATH | O_CLOEXEC)); }

TEST(TreeMounts, AMountAnywhereInsideAFolderIsFound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // Each tree: folders to make, then what to mount where (a bind mount when a source is named).
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        std::string target;
        std::string source;  // relative to the case's folder; empty: a tmpfs
        TreeMounts::Search expected;
    };
    const Case cases[] = {
        {"no mount", {"tree/a/b"}, "", "", TreeMounts::Search::none},
        {"a tmpfs deep inside", {"tree/a/b/c"}, "tree/a/b/c", "", TreeMounts::Search::found},
        // Same file system, same device number: only the mount tells it.
        {"a bind mount of a folder of the same file system", {"tree/a/etc", "host/etc"}, "tree/a/etc", "host/etc",
         TreeMounts::Search::found},
        {"a bind mount of a single file", {"tree/a", "host"}, "tree/a/passwd", "host/passwd", TreeMounts::Search::found},
        {"the folder itself a mount point, nothing mounted inside", {"tree"}, "tree", "", TreeMounts::Search::none},
    };
    for (const Case& c : cases) {
        const std::string base = TestEnv::makeFolder("mounts");
        for (const std::string& f : c.folders)
            TestEnv::makeDirs(base + "/" + f);
        TestEnv::writeFile(base + "/host/passwd", "root:x:0:0");
        // A file can be bound only over an existing file, so the target must be there before the
        // mount. Folder targets come from the case's folder list.
        if (c.target == "tree/a/passwd")
            TestEnv::writeFile(base + "/" + c.target, "decoy");
        // Declared inside the loop so that the mount object lives until the check below has run
        // and ends with its own case. It stays null when there is no target.
        std::unique_ptr<Mounted> mounted;
        if (!c.target.empty()) {
            mounted = std::make_unique<Mounted>(base + "/" + c.target, c.source.empty() ? "" : base + "/" + c.source);
            if (!mounted->ok())
                GTEST_SKIP() << "mounting is not possible here";
        }
        TestEnv::writeFile(base + "/tree/file", "x");
        // Opened after the mount: in the last case an earlier descriptor would refer to the
        // covered folder and not to the root of the tmpfs.
        const UniqueFd tree = openPath(base + "/tree");
        ASSERT_TRUE(tree) << c.what;
        EXPECT_EQ(TreeMounts::mountInside(tree.get(), 64), c.expected) << c.what;
    }
}

TEST(TreeMounts, AMountPointIsNotOnItsFoldersMount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const std::string base = TestEnv::makeFolder("point");
    const std::string bound = TestEnv::makeDirs(base + "/bound");
    TestEnv::makeDirs(base + "/plain");
    TestEnv::makeDirs(base + "/source");
    const Mounted mounted(bound, base + "/source");
    if (!mounted.ok())
        GTEST_SKIP() << "mounting is not possible here";
    const UniqueFd folder = openPath(base);
    const auto outer = TreeMounts::placeOf(folder.get(), "");
    const auto plain = TreeMounts::placeOf(folder.get(), "plain");
    const auto point = TreeMounts::placeOf(folder.get(), "bound");
    ASSERT_TRUE(outer && plain && point);
    EXPECT_TRUE(TreeMounts::sameMount(*outer, *plain));
    // The bind mount shares the device number of its surroundings, so comparing devices could not
    // tell the two places apart.
    EXPECT_EQ(point->device, outer->device);
    EXPECT_FALSE(TreeMounts::sameMount(*outer, *point));
    EXPECT_FALSE(TreeMounts::placeOf(folder.get(), "missing"));
}

TEST(TreeMounts, ATreeDeeperThanAskedIsNotDeclaredFree)
{
    const std::string base = TestEnv::makeFolder("deep");
    TestEnv::makeDirs(base + "/a/b/c/d/e");
    const UniqueFd tree = openPath(base);
    // The folders a to e lie five levels deep. A limit of 3 ends the walk before the bottom, which
    // must give incomplete and not none; a limit of 10 covers the tree.
    EXPECT_EQ(TreeMounts::mountInside(tree.get(), 3), TreeMounts::Search::incomplete);
    EXPECT_EQ(TreeMounts::mountInside(tree.get(), 10), TreeMounts::Search::none);
}

}  // namespace
