#include "TestEnv.h"
#include "ui/FileSize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t blocksOf(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return static_cast<int64_t>(st.st_blocks) * 512;
}

TEST(FileSize, MeasuresAllocatedBytesOfFilesAndWholeFolders)
{
    const std::string dir = TestEnv::makeFolder("size");
    const std::string a = TestEnv::writeFile(dir + "/Foo.app/Contents/MacOS/foo", std::string(10000, 'x'));
    const std::string hidden = TestEnv::writeFile(dir + "/Foo.app/.hidden", std::string(5000, 'y'));
    const std::string empty = TestEnv::makeDirs(dir + "/empty");
    symlink("/usr", (dir + "/Foo.app/link-to-usr").c_str());

    EXPECT_EQ(FileSize::of(a), blocksOf(a));
    EXPECT_GT(FileSize::of(a), 0);
    const int64_t expected = blocksOf(a) + blocksOf(hidden) + blocksOf(dir + "/Foo.app/Contents")
                             + blocksOf(dir + "/Foo.app/Contents/MacOS") + blocksOf(dir + "/Foo.app/link-to-usr");
    EXPECT_EQ(FileSize::of(dir + "/Foo.app"), expected);
    EXPECT_EQ(FileSize::of(empty), 0);
    EXPECT_EQ(FileSize::of(dir + "/missing"), 0);
    EXPECT_EQ(FileSize::of(dir + "/Foo.app/link-to-usr"), 0);  // a link is never followed
    EXPECT_EQ(FileSize::of(""), 0);
}

TEST(PathTests, LinksAndMissingTargets)
{
    const std::string dir = TestEnv::makeFolder("links");
    TestEnv::makeDirs(dir + "/folder");
    TestEnv::writeFile(dir + "/file", "x");
    symlink((dir + "/folder").c_str(), (dir + "/to-folder").c_str());
    symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str());

    struct Case {
        std::string path;
        bool exists;
        bool isDir;
    };
    const Case cases[] = {
        {dir + "/folder", true, true},
        {dir + "/file", true, false},
        {dir + "/to-folder", true, true},
        {dir + "/dangling", true, false},
        {dir + "/missing", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathExists(c.path), c.exists) << c.path;
        EXPECT_EQ(isDirectory(c.path), c.isDir) << c.path;
    }
}

// Unreadable folders only exist for an ordinary user: measure as uid 65534.
TEST(FileSize, UnreadableFoldersAsAnOrdinaryUser)
{
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as an ordinary user";
    const std::string dir = TestEnv::makeFolder("unreadable");
    const std::string readable = TestEnv::writeFile(dir + "/tree/readable", std::string(8192, 'r'));
    TestEnv::writeFile(dir + "/tree/locked/secret", std::string(8192, 's'));
    TestEnv::writeFile(dir + "/private/inner", "x");
    chmod((dir + "/tree/locked").c_str(), 0700);
    chmod((dir + "/private").c_str(), 0700);
    const int64_t expected = blocksOf(readable) + blocksOf(dir + "/tree/locked");

    auto r = TestEnv::runUnprivileged([&] {
        return std::to_string(FileSize::of(dir + "/tree")) + " " + std::to_string(pathExists(dir + "/private/inner"))
               + " " + std::to_string(FileSize::of(dir + "/private/inner")) + " "
               + std::to_string(pathExists(dir + "/private")) + " " + std::to_string(FileSize::of(dir + "/private"));
    });
    ASSERT_TRUE(r.ran);
    // The locked folder's own blocks count; what it holds cannot be read. Inside a folder the user may
    // not search, nothing exists and nothing is measured.
    EXPECT_EQ(r.output, std::to_string(expected) + " 0 0 1 0");
}

}  // namespace
