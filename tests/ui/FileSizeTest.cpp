#include "TestEnv.h"
#include "ui/FileSize.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A chain of folders `depth` deep, each holding a small file (and, with `sides`, a side folder with a
// file of its own, so the walk must come back to every level), built through descriptors since its
// path is far longer than PATH_MAX. Returns the chain's top and the bytes it holds.
std::pair<std::string, int64_t> deepChain(size_t depth, bool sides)
{
    const std::string top = TestEnv::makeFolder("chain");
    int64_t total = 0;
    auto count = [&total](int dirfd, const char* name) {
        struct stat st {};
        fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW);
        total += static_cast<int64_t>(st.st_blocks) * 512;
    };
    auto writeFile = [](int dirfd, const char* name) {
        const int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string bytes(5000, 'x');
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < depth; ++i) {
        writeFile(fd, "f");
        if (sides) {
            mkdirat(fd, "side", 0755);
            const int side = openat(fd, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            writeFile(side, "g");
            count(side, "g");
            close(side);
        }
        mkdirat(fd, "d", 0755);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    close(fd);
    // Counted once everything is made, since a folder may grow as entries are added.
    fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < depth; ++i) {
        for (const char* name : {"f", "d", "side"})
            if (sides || std::string(name) != "side")
                count(fd, name);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    close(fd);
    return {top, total};
}

// FileSize::of in a forked child left with only `free` descriptors to use.
int64_t measureWithFreeDescriptors(const std::string& path, int free)
{
    int out[2];
    if (pipe(out) != 0)
        return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit {256, 256};
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> held;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
        for (int i = 0; i < free && !held.empty(); ++i) {
            close(held.back());
            held.pop_back();
        }
        const int64_t size = FileSize::of(path);
        (void)!write(out[1], &size, sizeof size);
        _exit(0);
    }
    close(out[1]);
    int64_t size = -2;
    if (read(out[0], &size, sizeof size) != sizeof size)
        size = -2;
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return size;
}

// Deep trees under a descriptor limit: measured whole at any depth with three descriptors; with fewer
// the size is unknown, never a smaller sum.
TEST(FileSize, DeepTreesUnderALowDescriptorLimit)
{
    const auto chain = deepChain(3000, false);
    const auto branching = deepChain(300, true);
    struct Case {
        const std::pair<std::string, int64_t>* tree;
        int free;
        bool whole;
    };
    const Case cases[] = {
        {&chain, 200, true}, {&chain, 3, true}, {&branching, 200, true}, {&branching, 3, true},
        {&chain, 2, false},  {&chain, 1, false}, {&chain, 0, false},     {&branching, 2, false},
    };
    for (const Case& c : cases) {
        const int64_t size = measureWithFreeDescriptors(c.tree->first, c.free);
        EXPECT_EQ(size, c.whole ? c.tree->second : FileSize::unknown)
            << c.free << " free descriptors, " << (c.tree == &chain ? "chain" : "branching");
    }
    EXPECT_EQ(FileSize::of(chain.first), chain.second);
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
