/*
 * Checks how a path is judged to be there, surely absent or unknown, using real files, folders and
 * links made under a TestEnv folder. The first test runs a table of names through two lookups, one
 * that stops at a symlink and one that goes on to its target, then compares the identities reached
 * by path and by descriptor. The second takes search permission from a folder and expects neither
 * an identity nor a claim of absence.
 */
#include "TestEnv.h"
#include "platform/FileStatus.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(FileStatus, WhatIsThereAndWhatIsSurelyAbsent)
{
    const std::string base = TestEnv::makeFolder("status");
    const std::string file = TestEnv::writeFile(base + "/file", "x");
    const std::string folder = TestEnv::makeDirs(base + "/folder");
    ASSERT_EQ(symlink(folder.c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(symlink((base + "/missing").c_str(), (base + "/dangling").c_str()), 0);
    ASSERT_EQ(link(file.c_str(), (base + "/second").c_str()), 0);
    struct Case {
        const char* name;
        bool itemThere, itemFolder, itemLink;
        bool followingThere, followingFolder;
    };
    const Case cases[] = {
        {"file", true, false, false, true, false},
        {"folder", true, true, false, true, true},
        {"link", true, false, true, true, true},
        {"dangling", true, false, true, false, false},
        {"missing", false, false, false, false, false},
        {"file/below", false, false, false, false, false},  // ENOTDIR: surely absent too
    };
    for (const Case& c : cases) {
        const std::string path = base + "/" + c.name;
        const auto item = FileStatus::item(path);
        const auto following = FileStatus::following(path);
        // An ASSERT, because the identity is dereferenced below and an empty optional must not be.
        ASSERT_EQ(item.identity.has_value(), c.itemThere) << c.name;
        EXPECT_EQ(item.absent(), !c.itemThere) << c.name;
        ASSERT_EQ(following.identity.has_value(), c.followingThere) << c.name;
        if (c.itemThere) {
            EXPECT_EQ(item.identity->folder, c.itemFolder) << c.name;
            EXPECT_EQ(item.identity->symlink, c.itemLink) << c.name;
        }
        if (c.followingThere) {
            EXPECT_EQ(following.identity->folder, c.followingFolder) << c.name;
        }
    }
    // Two names of one file are one object with two links; a descriptor names the same object.
    const auto first = FileStatus::item(file).identity;
    const auto second = FileStatus::item(base + "/second").identity;
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->sameObject(*second));
    EXPECT_EQ(first->links, 2u);
    // O_PATH is enough to name the folder for a status query, without opening it for reading.
    const UniqueFd fd(open(folder.c_str(), O_PATH | O_CLOEXEC));
    const auto viaFd = FileStatus::descriptor(fd.get()).identity;
    ASSERT_TRUE(viaFd);
    EXPECT_TRUE(viaFd->sameObject(*FileStatus::item(folder).identity));
    EXPECT_FALSE(FileStatus::descriptor(-1).identity);
}

// Behind a folder that may not be searched nothing is known: neither there nor surely absent.
TEST(FileStatus, BehindAFolderThatCannotBeSearchedNothingIsKnown)
{
    const std::string closed = TestEnv::makeFolder("closed");
    TestEnv::writeFile(closed + "/item", "x");
    // Root passes permission checks, so as root the folder gets another owner and the look runs
    // unprivileged.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(closed.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
    }
    // 0400 leaves the owner read but not search permission, so looking up a name inside fails with
    // EACCES whether or not it exists.
    ASSERT_EQ(chmod(closed.c_str(), 0400), 0);
    const auto look = [&] {
        const auto item = FileStatus::item(closed + "/item");
        const auto missing = FileStatus::item(closed + "/missing");
        return std::to_string(item.identity.has_value()) + std::to_string(item.absent()) + std::to_string(item.error == EACCES)
            + std::to_string(missing.absent()) + std::to_string(FileStatus::mayChangeFolder(closed));
    };
    // The five digits follow the order in look: no identity, not absent, EACCES, the missing name
    // not absent either, and the folder not changeable.
    const std::string seen = geteuid() == 0 ? TestEnv::runUnprivileged(look).output : look();
    chmod(closed.c_str(), 0755);
    EXPECT_EQ(seen, "00100");
}

}  // namespace
