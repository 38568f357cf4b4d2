/*
 * Exercises FileIO against real files: the immutable attribute, files read again and again, size
 * caps and access probes. The reading tests keep one KeptFile, or one descriptor and buffer,
 * across several reads, so that anything stale from an earlier read would show. A file over its
 * cap gives nothing at all instead of a shortened text. Tests that need special rights skip
 * themselves where those are lacking.
 */
#include "platform/FileIO.h"

#include "TestEnv.h"
#include "platform/UniqueFd.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears the immutable attribute; false when the file system or our rights do not allow it.
bool setImmutable(const std::string& path, bool on)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    // The present flags are read first because the set call replaces them all; only the immutable
    // bit may change. A descriptor opened for reading is enough for both calls.
    if (!fd || ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

TEST(FileIO, ImmutableIsTheItemsOwnAttributeNeverALinksTarget)
{
    const std::string folder = TestEnv::makeFolder("immutable");
    const std::string locked = TestEnv::writeFile(folder + "/locked", "x");
    const std::string plain = TestEnv::writeFile(folder + "/plain", "x");
    // The link points at the locked file, so a check that followed links would answer true for it
    // and fail its row.
    ASSERT_EQ(symlink(locked.c_str(), (folder + "/link").c_str()), 0);
    if (!setImmutable(locked, true))
        GTEST_SKIP() << "the immutable attribute cannot be set here (file system or CAP_LINUX_IMMUTABLE)";
    const std::pair<std::string, bool> cases[] = {
        {locked, true},
        {plain, false},
        {folder + "/link", false},  // a link is judged (and moved) as the link
        {folder + "/missing", false},
        {"", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(FileIO::isImmutable(path), expected) << path;
    // An immutable file cannot be deleted even by root, so the bit has to go before the folder can
    // be cleaned up. The check after it shows that the answer follows the attribute.
    setImmutable(locked, false);
    EXPECT_FALSE(FileIO::isImmutable(locked));
}

TEST(FileIO, AKeptFileReadsWhatTheFileHoldsNowWhateverHappenedToIt)
{
    const std::string folder = TestEnv::makeFolder("kept");
    const std::string path = folder + "/counters";
    FileIO::KeptFile kept(path, 64);
    EXPECT_EQ(kept.read(), std::nullopt);  // not there yet
    TestEnv::writeFile(path, "one");
    EXPECT_EQ(kept.read(), "one");

    // The steps run in order on the same kept object, each starting from what the one before left
    // on disk.
    const struct {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> read;
    } steps[] = {
        {"rewritten in place, shorter", [&] { TestEnv::writeFile(path, "2"); }, "2"},
        {"replaced by another file", [&] {
             TestEnv::writeFile(folder + "/new", "three");
             rename((folder + "/new").c_str(), path.c_str());
         }, "three"},
        {"removed", [&] { unlink(path.c_str()); }, std::nullopt},
        {"made again", [&] { TestEnv::writeFile(path, "four"); }, "four"},
        {"longer than allowed", [&] { TestEnv::writeFile(path, std::string(65, 'x')); }, std::nullopt},
        {"as long as allowed", [&] { TestEnv::writeFile(path, std::string(64, 'y')); }, std::string(64, 'y')},
    };
    for (const auto& step : steps) {
        step.change();
        // After the rename, a descriptor still held on the old file would read "2" instead of
        // "three". The cap of 64 is inclusive: 65 bytes give nothing, 64 give the whole text, and
        // a refused read does not spoil the next one.
        EXPECT_EQ(kept.read(), step.read) << step.what;
    }
    // The head alone, however long the file.
    TestEnv::writeFile(path, "head\n" + std::string(100000, 'z'));
    // The file is now 100005 bytes, far over the cap of 64, yet its first 5 are still given: the
    // cap does not refuse a head.
    EXPECT_EQ(kept.readHead(5), "head\n");
    EXPECT_EQ(FileIO::KeptFile(folder + "/absent").readHead(5), std::nullopt);
}

// A whole file read from its start into a buffer that grows as needed, with the same descriptor read
// again and again.
TEST(FileIO, AFileReadFromItsStartComesWholeWhateverItsLength)
{
    const std::string path = TestEnv::makeFolder("from-start") + "/file";
    const struct {
        size_t length;
        size_t maxBytes;
        bool whole;  // else nothing
    } cases[] = {
        {0, 100, true},         {4095, 1 << 20, true}, {4096, 1 << 20, true}, {10000, 1 << 20, true},
        {10000, 10000, true},   {10001, 10000, false}, {65, 64, false},
    };
    // Shared by all rows, so bytes left from a longer file must not show up in the result of a
    // shorter one.
    std::string buffer;
    for (const auto& c : cases) {
        const std::string bytes(c.length, 'z');
        TestEnv::writeFile(path, bytes);
        const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // The second pass uses the same descriptor; a read that went on from the current offset
        // would find itself at the end and return nothing.
        for (int time = 0; time < 2; ++time) {
            const auto text = FileIO::readFromStart(fd.get(), buffer, c.maxBytes);
            // The limit itself is allowed: 10000 bytes pass with a cap of 10000, and 10001 are
            // refused.
            if (c.whole)
                EXPECT_EQ(text, std::optional<std::string_view>(bytes)) << c.length << " of " << c.maxBytes;
            else
                EXPECT_FALSE(text) << c.length << " of " << c.maxBytes;
        }
    }
}

TEST(FileIO, AccessProbesAskTheSystemAtEveryCall)
{
    const std::string folder = TestEnv::makeFolder("probes");
    const std::string file = TestEnv::writeFile(folder + "/file", "x");
    ASSERT_EQ(symlink("/nonexistent/target", (folder + "/dangling").c_str()), 0);
    EXPECT_TRUE(FileIO::canOpenForReading(file));
    EXPECT_FALSE(FileIO::canOpenForReading(folder + "/dangling"));
    EXPECT_TRUE(FileIO::canListFolder(folder));
    EXPECT_FALSE(FileIO::canListFolder(file));
    // A dangling link is there even though it cannot be opened; below a file nothing can be.
    EXPECT_TRUE(FileIO::mayExist(folder + "/dangling"));
    // A missing name and a path that goes through a plain file both prove absence, so these are
    // the cases that answer false.
    EXPECT_FALSE(FileIO::mayExist(folder + "/missing"));
    EXPECT_FALSE(FileIO::mayExist(file + "/below"));
}

TEST(FileIO, AFolderThatMayNotBeSearchedHidesNothing)
{
    // Root passes permission checks, so the closed folder would not be closed to the test process
    // itself.
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as an ordinary user";
    const std::string folder = TestEnv::makeFolder("closed");
    TestEnv::writeFile(folder + "/inner/file", "x");
    // Only the owner may search the folder now, which shuts out the ordinary user the probes run
    // as.
    chmod((folder + "/inner").c_str(), 0700);
    const auto result = TestEnv::runUnprivileged([&] {
        // Each bool becomes one digit, so "110" reads: the present file may exist, the missing one
        // may too, and the present one cannot be opened.
        return std::to_string(FileIO::mayExist(folder + "/inner/file")) + std::to_string(FileIO::mayExist(folder + "/inner/none"))
            + std::to_string(FileIO::canOpenForReading(folder + "/inner/file"));
    });
    ASSERT_TRUE(result.ran);
    // Behind a closed folder the user cannot tell a missing item from a present one: both may exist.
    EXPECT_EQ(result.output, "110");
}

}  // namespace
