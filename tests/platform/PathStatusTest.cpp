// What a path names, asked by its bytes, and whether a new file can be written at a path.

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/NewFile.h"
#include "platform/PathStatus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FolderReader::Kind;

TEST(PathStatus, EntryTakesLinksAsLinksAndTargetFollowsThem)
{
    const std::string base = TestEnv::makeFolder("status");
    // The size only serves the block check at the end of the test.
    const std::string file = TestEnv::writeFile(base + "/file", std::string(5000, 'x'));
    const std::string folder = TestEnv::makeDirs(base + "/folder");
    const std::string odd = TestEnv::makeDirs(base + "/caf\xff");  // not UTF-8
    symlink(folder.c_str(), (base + "/to-folder").c_str());
    // The link's target is never made, so asking about the link itself finds something while
    // following it finds nothing.
    symlink((base + "/missing").c_str(), (base + "/dangling").c_str());
    struct Case {
        std::string path;
        std::optional<Kind> entry;
        std::optional<Kind> target;
    };
    const Case cases[] = {
        {file, Kind::file, Kind::file},
        {folder, Kind::folder, Kind::folder},
        {odd, Kind::folder, Kind::folder},
        {base + "/to-folder", Kind::symlink, Kind::folder},
        {base + "/dangling", Kind::symlink, std::nullopt},
        {base + "/missing", std::nullopt, std::nullopt},
        {file + "/below", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto entry = PathStatus::entry(c.path);
        const auto target = PathStatus::target(c.path);
        // Only the kind is compared. An absent result becomes nullopt first, so a path that names
        // nothing never leads to dereferencing an empty optional.
        EXPECT_EQ(entry ? std::optional<Kind>(entry->kind) : std::nullopt, c.entry) << c.path;
        EXPECT_EQ(target ? std::optional<Kind>(target->kind) : std::nullopt, c.target) << c.path;
    }
    // Blocks count 512 bytes each: the 5000 bytes written need at least ten, since 9 * 512 is 4608
    // and 10 * 512 is 5120.
    EXPECT_GE(PathStatus::entry(file)->blocks * 512, 5000);
}

TEST(NewFile, ProblemsAreFoundBeforeWritingAndNothingIsLeftBehind)
{
    const std::string base = TestEnv::makeFolder("newfile");
    TestEnv::makeDirs(base + "/folder");
    struct Case {
        std::string path;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {base + "/shot.png", std::nullopt},
        {base + "/folder", "it is a folder"},
        {base + "/missing/shot.png", "no such folder"},
        {base + "/file/shot.png", "no such folder"},
        {"", "no such folder"},
    };
    // Has to exist before the loop: it puts a regular file where the case "/file/shot.png" needs a
    // folder, and the listing below expects it.
    TestEnv::writeFile(base + "/file", "x");
    for (const Case& c : cases)
        EXPECT_EQ(NewFile::problem(c.path), c.problem) << c.path;
    // The probe file went again.
    EXPECT_EQ(FileIO::listFolder(base), (std::vector<std::string> {"file", "folder"}));

    // Comes after the listing check, which would otherwise find shot.png too. Success is an empty
    // result, failure a text.
    EXPECT_EQ(NewFile::write(base + "/shot.png", "png", 0644), std::nullopt);
    EXPECT_EQ(FileIO::readFile(base + "/shot.png"), std::optional<std::string>("png"));
    EXPECT_NE(NewFile::write(base + "/missing/shot.png", "png", 0644), std::nullopt);
}

TEST(NewFile, AFolderTheUserMayNotWriteIsSaidSo)
{
    // Root passes the permission checks on folders, so the refusal shows only when another user
    // asks.
    if (getuid() != 0 || !TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as another user";
    const std::string base = TestEnv::makeFolder("closed");
    chmod(base.c_str(), 0755);  // root's: others may enter but not add
    // The answer comes back as text, with "none" for no problem found. The output is compared only
    // once r.ran confirms that the call took place.
    const TestEnv::UnprivilegedResult r = TestEnv::runUnprivileged([&] {
        return NewFile::problem(base + "/shot.png").value_or("none");
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.output, "the folder cannot be written");
}

}  // namespace
