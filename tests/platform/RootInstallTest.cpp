#include "platform/RootInstall.h"
#include "TestEnv.h"
#include "platform/FileIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(RootInstall, OnlyRootsFoldersThatNoOneElseCanWriteMayHoldWhatRootInstalls)
{
    const struct {
        uid_t owner;
        mode_t mode;
        bool stickyAllowed;
        bool safe;
    } cases[] = {
        {0, 040755, false, true},   {0, 040700, false, true},    {0, 040775, false, false},
        {0, 040757, false, false},  {0, 041777, false, false},   {0, 041777, true, true},
        {0, 040777, true, false},   {1000, 040755, false, false}, {1000, 041777, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootInstall::isSafeFolder(c.owner, c.mode, c.stickyAllowed), c.safe)
            << c.owner << " " << std::oct << c.mode << " " << c.stickyAllowed;
}

// A folder on the way swapped for a link to one the attacker chose: never followed, never made there.
TEST(RootInstall, AFolderSwappedForALinkIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folders must be root's";
    const std::string root = TestEnv::makeFolder("sysroot");
    chmod(root.c_str(), 0755);
    const std::string elsewhere = TestEnv::makeFolder("elsewhere");
    ASSERT_EQ(symlink(elsewhere.c_str(), (root + "/Library").c_str()), 0);
    for (bool create : {false, true}) {
        const RootInstall::Folder folder = RootInstall::openFolder(root, "/Library/LaunchDaemons", create);
        EXPECT_FALSE(folder.fd) << create;
        EXPECT_FALSE(folder.missing) << create;
        EXPECT_NE(folder.error.find("not a folder"), std::string::npos) << folder.error;
    }
    EXPECT_EQ(FileIO::listFolder(elsewhere), std::optional<std::vector<std::string>>(std::vector<std::string> {}));

    // Made when missing (as root's, 0755); a missing folder is no refusal when only checking.
    unlink((root + "/Library").c_str());
    EXPECT_TRUE(RootInstall::openFolder(root, "/Library/LaunchDaemons", false).missing);
    const RootInstall::Folder made = RootInstall::openFolder(root, "/Library/LaunchDaemons", true);
    ASSERT_TRUE(made.fd) << made.error;
    struct stat st {};
    ASSERT_EQ(fstat(made.fd.get(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u);
}

// The file appears whole under its name, root's with the mode asked, or not at all.
TEST(RootInstall, PlacingAFileLeavesTheWholeFileOrNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the file to root needs root";
    const std::string folder = TestEnv::makeFolder("place");
    const std::string source = TestEnv::writeFile(TestEnv::makeFolder("src") + "/helper", std::string(200000, 'h'));
    std::string error;
    UniqueFd in = RootInstall::openSource(source, error);
    ASSERT_TRUE(in) << error;
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    TestEnv::writeFile(folder + "/helper", "old");
    EXPECT_EQ(RootInstall::placeFile(dir.get(), "helper", in.get(), 0755), "");
    EXPECT_EQ(FileIO::readFile(folder + "/helper"), std::string(200000, 'h'));
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/helper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);

    // A name that is a folder cannot be replaced: the temporary file goes again.
    mkdir((folder + "/taken").c_str(), 0755);
    TestEnv::writeFile(folder + "/taken/x", "x");
    EXPECT_NE(RootInstall::placeFile(dir.get(), "taken", in.get(), 0644), "");
    EXPECT_EQ(FileIO::listFolder(folder), std::optional<std::vector<std::string>>(std::vector<std::string> {"helper", "taken"}));

    // A source that is a link or no regular file is not read.
    ASSERT_EQ(symlink(source.c_str(), (folder + "/link").c_str()), 0);
    EXPECT_FALSE(RootInstall::openSource(folder + "/link", error));
    EXPECT_FALSE(RootInstall::openSource(folder, error));
}

}  // namespace
