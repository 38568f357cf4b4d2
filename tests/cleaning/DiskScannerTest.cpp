#include "cleaning/DiskScanner.h"
#include "platform/FileIO.h"
#include "platform/Json.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <sys/wait.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int64_t MiB = 1024 * 1024;

int64_t allocated(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// A file with `bytes` allocated (a multiple of the block size), without writing them; its allocation.
int64_t allocate(const std::string& path, int64_t bytes)
{
    FileIO::makeDirectories(PathText::deletingLastComponent(path));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (bytes > 0 && posix_fallocate(fd, 0, bytes) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return allocated(path);
}

#define ALLOCATE_EXACTLY(path, bytes)                                                                  \
    do {                                                                                               \
        if (allocate((path), (bytes)) != (bytes))                                                      \
            GTEST_SKIP() << "this file system does not allocate " << (bytes) << " bytes exactly";      \
    } while (0)

const DiskNode* child(const DiskNode& node, const std::string& name)
{
    for (const auto& c : node.children)
        if (c->name == name)
            return c.get();
    return nullptr;
}

// Every field of the tree, one node a line, for comparing whole results.
void dump(const DiskNode& n, std::string& out, int depth = 0)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += n.name + " dir=" + std::to_string(n.isDirectory) + " size=" + std::to_string(n.size)
        + " files=" + std::to_string(n.fileCount) + " loose=" + std::to_string(n.looseBytes) + "/"
        + std::to_string(n.looseCount) + " other=" + std::to_string(n.otherBytes) + "/"
        + std::to_string(n.otherCount) + " unreadable=" + std::to_string(n.unreadable)
        + " pruned=" + std::to_string(n.pruned) + " path=" + n.path() + "\n";
    for (const auto& c : n.children)
        dump(*c, out, depth + 1);
}

std::string dump(const std::shared_ptr<DiskNode>& root)
{
    if (!root)
        return "nothing";
    std::string out;
    dump(*root, out);
    return out;
}

int64_t g_folderBlocks = 0;

// What du reports for the tree, less what the folders themselves occupy.
int64_t duWithoutFolders(const std::string& root)
{
    const Process::Result du = Process::run({"du", "-sB1", root});
    if (!du.succeeded())
        return -1;
    g_folderBlocks = 0;
    nftw(root.c_str(), [](const char*, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR || type == FTW_DP)
            g_folderBlocks += static_cast<int64_t>(st->st_blocks) * 512;
        return 0;
    }, 64, FTW_PHYS);
    return std::strtoll(du.out.c_str(), nullptr, 10) - g_folderBlocks;
}

// A tree of many folders and files of assorted sizes, the same for a seed: some folders big enough to
// keep their children, a crowded folder, some big files, symbolic links, and hard links when asked.
void makeTree(const std::string& root, unsigned seed, bool hardLinks)
{
    std::mt19937 random(seed);
    std::vector<std::string> folders {root};
    for (int i = 0; i < 80; ++i) {
        const std::string& parent = folders[random() % folders.size()];
        folders.push_back(TestEnv::makeDirs(parent + "/d" + std::to_string(i)));
    }
    for (int i = 0; i < 1500; ++i) {
        const std::string& folder = folders[random() % folders.size()];
        const int64_t blocks = static_cast<int64_t>(random() % 8);
        allocate(folder + "/f" + std::to_string(i), blocks * 4096);
    }
    for (int i = 0; i < 6; ++i)
        allocate(folders[random() % folders.size()] + "/big" + std::to_string(i), (2 + i) * MiB);
    // One folder with thousands of files, measured in batches by several threads at once.
    const std::string crowded = TestEnv::makeDirs(root + "/crowded");
    for (int i = 0; i < 3000; ++i)
        allocate(crowded + "/c" + std::to_string(i), static_cast<int64_t>(random() % 4) * 4096);
    for (int i = 0; i < 4; ++i)
        allocate(crowded + "/large" + std::to_string(i), (1 + i) * MiB);
    for (int i = 0; i < 10; ++i) {
        const std::string& folder = folders[random() % folders.size()];
        (void)!symlink(std::string(i % 2 ? "/usr" : std::string(120, 'x')).c_str(),
                       (folder + "/link" + std::to_string(i)).c_str());
    }
    if (hardLinks) {
        for (int i = 0; i < 10; ++i) {
            const std::string target = (i % 3 ? folders[random() % folders.size()] : crowded) + "/linked" + std::to_string(i);
            allocate(target, 3 * 4096);
            (void)!link(target.c_str(), (folders[random() % folders.size()] + "/again" + std::to_string(i)).c_str());
        }
    }
}

// Removes a tree of any depth, one folder at a time relative to its parent.
void removeTree(int dirfd, const char* name)
{
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlinkat(dirfd, name, 0);
        return;
    }
    DIR* dir = fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.emplace_back(e->d_name);
    for (const std::string& n : names)
        if (unlinkat(fd, n.c_str(), 0) != 0)
            removeTree(fd, n.c_str());
    closedir(dir);
    unlinkat(dirfd, name, AT_REMOVEDIR);
}

TEST(DiskScanner, GivesNothingForARootThatIsNotAFolder)
{
    const std::string base = TestEnv::makeFolder("roots");
    TestEnv::makeDirs(base + "/folder");
    TestEnv::writeFile(base + "/file", "x");
    ASSERT_EQ(symlink((base + "/folder").c_str(), (base + "/link").c_str()), 0);
    const std::string cases[] = {base + "/file", base + "/link", base + "/missing", ""};
    for (const std::string& root : cases)
        for (int threads : {1, 0})
            EXPECT_EQ(DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, {}, threads), nullptr) << root;
}

TEST(DiskScanner, EmptyFolderAsRoot)
{
    const std::string base = TestEnv::makeFolder("empty");
    for (const std::string& root : {base, base + "/"}) {
        const auto node = DiskScanner::scan(root);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->name, PathText::lastComponent(base));
        ASSERT_TRUE(node->rootPath);
        EXPECT_EQ(*node->rootPath, root);
        EXPECT_EQ(node->path(), root);
        EXPECT_TRUE(node->isDirectory);
        EXPECT_EQ(node->size, 0);
        EXPECT_EQ(node->fileCount, 0);
        EXPECT_TRUE(node->children.empty());
        EXPECT_FALSE(node->pruned);
    }
}

TEST(DiskScanner, ChildPathsOfARootWithATrailingSlash)
{
    const std::string base = TestEnv::makeFolder("slash");
    allocate(base + "/sub/f", 4096);
    const auto node = DiskScanner::scan(base + "/", 0);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0]->path(), base + "/sub");
}

TEST(DiskNode, PathJoinsNamesWithOneSlash)
{
    auto root = std::make_shared<DiskNode>("/", true, std::weak_ptr<DiskNode>(), "/");
    auto usr = std::make_shared<DiskNode>("usr", true, root, std::nullopt);
    root->children.push_back(usr);
    auto lib = std::make_shared<DiskNode>("lib", true, usr, std::nullopt);
    usr->children.push_back(lib);
    EXPECT_EQ(root->path(), "/");
    EXPECT_EQ(usr->path(), "/usr");
    EXPECT_EQ(lib->path(), "/usr/lib");

    const DiskNode loose("alone", false, std::weak_ptr<DiskNode>(), std::nullopt);
    EXPECT_EQ(loose.path(), "alone");
}

TEST(DiskNode, UnreadableTotalCountsTheKeptTree)
{
    auto root = std::make_shared<DiskNode>("r", true, std::weak_ptr<DiskNode>(), "/r");
    root->unreadable = 1;
    auto a = std::make_shared<DiskNode>("a", true, root, std::nullopt);
    a->unreadable = 2;
    auto b = std::make_shared<DiskNode>("b", true, a, std::nullopt);
    b->unreadable = 4;
    a->children.push_back(b);
    root->children.push_back(a);
    EXPECT_EQ(root->unreadableTotal(), 7);
    EXPECT_EQ(a->unreadableTotal(), 6);
}

TEST(DiskNode, DeepTreesAreFreedWithoutDeepRecursion)
{
    auto root = std::make_shared<DiskNode>("r", true, std::weak_ptr<DiskNode>(), "/r");
    std::weak_ptr<DiskNode> watch;
    DiskNode* at = root.get();
    std::shared_ptr<DiskNode> holder = root;
    for (int i = 0; i < 200000; ++i) {
        auto c = std::make_shared<DiskNode>("d", true, holder, std::nullopt);
        at->children.push_back(c);
        holder = c;
        at = c.get();
    }
    watch = holder;
    holder.reset();
    root.reset();
    EXPECT_TRUE(watch.expired());
}

struct PruneCase {
    const char* name;
    int64_t fileBytes;      // one file at sub/inner/file
    bool expectPruned;
};

TEST(DiskScanner, PrunesFoldersBelowFiveMebibytesThatHoldSomething)
{
    const std::string root = TestEnv::makeFolder("prune");
    const PruneCase cases[] = {
        {"exact", DiskScanner::pruneBelow, false},
        {"block-less", DiskScanner::pruneBelow - 4096, true},
    };
    for (const auto& c : cases)
        ALLOCATE_EXACTLY(root + "/" + c.name + "/inner/file", c.fileBytes);
    ALLOCATE_EXACTLY(root + "/loose-only/file", DiskScanner::pruneBelow - 4096);
    TestEnv::makeDirs(root + "/empty");
    TestEnv::makeDirs(root + "/empty-sub/inner");

    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        EXPECT_FALSE(node->pruned);
        for (const auto& c : cases) {
            const DiskNode* sub = child(*node, c.name);
            ASSERT_NE(sub, nullptr) << c.name;
            EXPECT_EQ(sub->pruned, c.expectPruned) << c.name;
            EXPECT_EQ(sub->children.size(), c.expectPruned ? 0u : 1u) << c.name;
            EXPECT_EQ(sub->size, c.fileBytes) << c.name;
            EXPECT_EQ(sub->fileCount, 1) << c.name;
        }
        const DiskNode* looseOnly = child(*node, "loose-only");
        ASSERT_NE(looseOnly, nullptr);
        EXPECT_TRUE(looseOnly->pruned);
        EXPECT_EQ(looseOnly->looseCount, 1);
        EXPECT_EQ(looseOnly->looseBytes, DiskScanner::pruneBelow - 4096);
        const DiskNode* empty = child(*node, "empty");
        ASSERT_NE(empty, nullptr);
        EXPECT_FALSE(empty->pruned);
        const DiskNode* emptySub = child(*node, "empty-sub");
        ASSERT_NE(emptySub, nullptr);
        EXPECT_TRUE(emptySub->pruned) << "a small folder holding a folder is pruned";
        EXPECT_TRUE(emptySub->children.empty());
    }
}

TEST(DiskScanner, SmallRootIsNeverPruned)
{
    const std::string root = TestEnv::makeFolder("small-root");
    allocate(root + "/sub/file", 4096);
    const auto node = DiskScanner::scan(root);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->pruned);
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_TRUE(node->children[0]->pruned);
}

struct BigFileCase {
    int64_t limit;
    int64_t bytes;
    bool node;
};

TEST(DiskScanner, FilesFromTheBigFileLimitBecomeNodes)
{
    const BigFileCase cases[] = {
        {DiskScanner::defaultBigFile, DiskScanner::defaultBigFile, true},
        {DiskScanner::defaultBigFile, DiskScanner::defaultBigFile - 4096, false},
        {MiB, MiB, true},
        {MiB, MiB - 4096, false},
    };
    for (const auto& c : cases) {
        const std::string root = TestEnv::makeFolder("big");
        ALLOCATE_EXACTLY(root + "/file", c.bytes);
        const auto node = DiskScanner::scan(root, c.limit);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->size, c.bytes);
        EXPECT_EQ(node->fileCount, 1);
        EXPECT_EQ(node->children.size(), c.node ? 1u : 0u) << c.bytes;
        EXPECT_EQ(node->looseCount, c.node ? 0 : 1) << c.bytes;
        EXPECT_EQ(node->looseBytes, c.node ? 0 : c.bytes) << c.bytes;
        if (c.node) {
            const DiskNode& file = *node->children[0];
            EXPECT_EQ(file.name, "file");
            EXPECT_FALSE(file.isDirectory);
            EXPECT_EQ(file.size, c.bytes);
            EXPECT_EQ(file.fileCount, 1);
            EXPECT_EQ(file.path(), root + "/file");
        }
        removeTree(AT_FDCWD, root.c_str());
    }
}

TEST(DiskScanner, KeepsThreeHundredChildrenSortedBySizeThenName)
{
    // 301 files as nodes, five sizes: the last one by name among the smallest is cut.
    const std::string files = TestEnv::makeFolder("cap-files");
    int64_t total = 0;
    for (int i = 0; i <= 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        total += allocate(files + "/" + name, (1 + i % 5) * 4096);
    }
    // 299 file nodes and two empty folders competing for the same places.
    const std::string mixed = TestEnv::makeFolder("cap-mixed");
    for (int i = 0; i < 299; ++i)
        allocate(mixed + "/f" + std::to_string(i), 4096);
    TestEnv::makeDirs(mixed + "/a");
    TestEnv::makeDirs(mixed + "/b");

    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(files, 4096, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->children.size(), 300u);
        EXPECT_EQ(node->otherCount, 1);
        EXPECT_EQ(node->otherBytes, 4096);
        EXPECT_EQ(node->size, total);
        EXPECT_EQ(node->fileCount, 301);
        EXPECT_EQ(node->children.front()->name, "f004");
        EXPECT_EQ(node->children.back()->name, "f295") << "f300 is the last of the smallest";
        for (size_t i = 1; i < node->children.size(); ++i) {
            const DiskNode& a = *node->children[i - 1];
            const DiskNode& b = *node->children[i];
            EXPECT_TRUE(a.size > b.size || (a.size == b.size && a.name < b.name)) << a.name << " " << b.name;
        }

        const auto m = DiskScanner::scan(mixed, 4096, {}, {}, threads);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->children.size(), 300u);
        EXPECT_EQ(m->otherCount, 1);
        EXPECT_EQ(m->otherBytes, 0);
        EXPECT_EQ(m->children.back()->name, "a");
        EXPECT_EQ(child(*m, "b"), nullptr);
    }
}

TEST(DiskScanner, CountsAFileWithSeveralLinksOnce)
{
    const std::string root = TestEnv::makeFolder("links");
    ALLOCATE_EXACTLY(root + "/a/x", 6 * MiB);
    TestEnv::makeDirs(root + "/b");
    ASSERT_EQ(link((root + "/a/x").c_str(), (root + "/b/y").c_str()), 0);
    ASSERT_EQ(link((root + "/a/x").c_str(), (root + "/a/z").c_str()), 0);
    // A link from outside the tree still counts once inside it.
    const std::string outside = TestEnv::makeFolder("links-outside");
    ALLOCATE_EXACTLY(outside + "/o", MiB);
    ASSERT_EQ(link((outside + "/o").c_str(), (root + "/b/o").c_str()), 0);

    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(root, MiB, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->size, 7 * MiB);
        EXPECT_EQ(node->fileCount, 2);
        const DiskNode* a = child(*node, "a");
        const DiskNode* b = child(*node, "b");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->fileCount + b->fileCount, 2);
        if (threads == 1) {
            // Folders are visited in byte order and a folder's files in name order: "a/x" comes first.
            EXPECT_EQ(a->fileCount, 1);
            ASSERT_EQ(a->children.size(), 1u);
            EXPECT_EQ(a->children[0]->name, "x");
            EXPECT_EQ(b->size, MiB);
        }
    }
    EXPECT_EQ(DiskScanner::scan(root, MiB)->size, 7 * MiB) << "each scan has its own set of links";
    EXPECT_EQ(duWithoutFolders(root), 7 * MiB);
}

TEST(DiskScanner, NeverFollowsSymbolicLinks)
{
    const std::string root = TestEnv::makeFolder("symlinks");
    const std::string target = TestEnv::makeFolder("symlink-target");
    ALLOCATE_EXACTLY(target + "/big", 8 * MiB);
    // A long target needs a block of its own on most file systems; the link's own blocks count.
    const std::string longTarget = target + "/" + std::string(200, 'n');
    ASSERT_EQ(symlink(longTarget.c_str(), (root + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (root + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("loop", (root + "/loop").c_str()), 0);
    const int64_t own = allocated(root + "/dangling") + allocated(root + "/to-folder") + allocated(root + "/loop");

    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(root, 0, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->size, own);
        EXPECT_EQ(node->fileCount, 3);
        const DiskNode* link = child(*node, "to-folder");
        ASSERT_NE(link, nullptr);
        EXPECT_FALSE(link->isDirectory);
        EXPECT_TRUE(link->children.empty());
    }
    EXPECT_EQ(duWithoutFolders(root), own);
    // The root itself is not followed either.
    EXPECT_EQ(DiskScanner::scan(root + "/to-folder"), nullptr);
}

struct CountCase {
    int files;
    int folders;   // empty sub-folders, two entries each
    int expectedChecks;
};

TEST(DiskScanner, AsksCallbacksAtEvery2000thEntry)
{
    // Entries: the root twice (before and after its contents), each folder twice, each file once.
    const CountCase cases[] = {
        {1995, 1, 0},   // 1999 entries
        {1996, 1, 1},   // 2000
        {3998, 0, 2},   // 4000
        {5990, 10, 3},  // 6012
    };
    for (const auto& c : cases) {
        const std::string root = TestEnv::makeFolder("count");
        for (int i = 0; i < c.folders; ++i)
            TestEnv::makeDirs(root + "/d" + std::to_string(i));
        for (int i = 0; i < c.files; ++i) {
            const std::string folder = c.folders > 1 ? root + "/d" + std::to_string(i % c.folders) : root;
            TestEnv::writeFile(folder + "/f" + std::to_string(i));
        }
        for (int threads : {1, 4}) {
            std::atomic<int> asked {0};
            const auto node = DiskScanner::scan(root, DiskScanner::defaultBigFile, {},
                                                [&] { ++asked; return false; }, threads);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(asked.load(), c.expectedChecks) << c.files << " files, threads " << threads;
            EXPECT_EQ(node->fileCount, c.files);
        }
        removeTree(AT_FDCWD, root.c_str());
    }
}

TEST(DiskScanner, CancelledScanGivesNothing)
{
    const std::string root = TestEnv::makeFolder("cancel");
    for (int d = 0; d < 20; ++d)
        for (int i = 0; i < 500; ++i)
            TestEnv::writeFile(root + "/d" + std::to_string(d) + "/f" + std::to_string(i));
    for (int threads : {1, 0, 8}) {
        std::atomic<int> asked {0};
        std::atomic<int> reported {0};
        const auto node = DiskScanner::scan(
            root, DiskScanner::defaultBigFile, [&](int64_t, const std::string&) { ++reported; },
            [&] { return ++asked == 2; }, threads);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(asked.load(), 2) << "nothing is asked once the scan stops";
    }
    // Stopping at once.
    const auto node = DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, [] { return true; });
    EXPECT_EQ(node, nullptr);
}

// Folders whose files have links outside the tree wait until the end of the walk to learn what they
// count; a scan stopped meanwhile still ends, with nothing, and the next one is whole.
TEST(DiskScanner, CancelledScanOfLinkedFilesEndsWithNothing)
{
    const std::string root = TestEnv::makeFolder("cancel-links");
    const std::string outside = TestEnv::makeFolder("cancel-links-outside");
    for (int d = 0; d < 12; ++d) {
        for (int i = 0; i < 400; ++i) {
            const std::string file = root + "/d" + std::to_string(d) + "/f" + std::to_string(i);
            TestEnv::writeFile(file);
            ASSERT_EQ(link(file.c_str(), (outside + "/" + std::to_string(d) + "-" + std::to_string(i)).c_str()), 0);
        }
    }
    for (int threads : {1, 2, 8}) {
        std::atomic<int> asked {0};
        const auto node = DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, [&] { return ++asked == 2; }, threads);
        EXPECT_EQ(node, nullptr) << threads;
        EXPECT_EQ(asked.load(), 2) << threads;
        const auto whole = DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, {}, threads);
        ASSERT_NE(whole, nullptr) << threads;
        EXPECT_EQ(whole->fileCount, 12 * 400) << threads;
        EXPECT_EQ(whole->size, duWithoutFolders(root)) << threads;
    }
}

TEST(DiskScanner, ProgressGivesTheCountAndThePathAfterAQuarterSecond)
{
    const std::string root = TestEnv::makeFolder("progress");
    for (int i = 0; i < 6100; ++i)
        TestEnv::writeFile(root + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i));
    for (int threads : {1, 0}) {
        std::vector<std::pair<int64_t, std::string>> reports;
        int checks = 0;
        // Each check takes longer than the report interval, so every check reports.
        const auto node = DiskScanner::scan(
            root, DiskScanner::defaultBigFile,
            [&](int64_t count, const std::string& path) { reports.emplace_back(count, path); },
            [&] { ++checks; std::this_thread::sleep_for(std::chrono::milliseconds(260)); return false; }, threads);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(checks, 3);
        ASSERT_EQ(reports.size(), 3u);
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].first, static_cast<int64_t>(i + 1) * 2000);
            EXPECT_TRUE(PathText::isInside(reports[i].second, root)) << reports[i].second;
        }
    }
}

TEST(DiskScanner, CallbacksNeverRunTwiceAtOnce)
{
    const std::string root = TestEnv::makeFolder("exclusive");
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < 500; ++i)
            TestEnv::writeFile(root + "/d" + std::to_string(d) + "/f" + std::to_string(i));
    std::atomic<int> inside {0};
    std::atomic<bool> overlapped {false};
    const auto enter = [&] {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside.fetch_sub(1);
    };
    int calls = 0;   // touched only inside the callbacks: TSan checks that they are ordered
    const auto node = DiskScanner::scan(
        root, DiskScanner::defaultBigFile, [&](int64_t, const std::string&) { enter(); ++calls; },
        [&] { enter(); ++calls; return false; }, 8);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(overlapped.load());
    EXPECT_GE(calls, 10);
}

TEST(DiskScanner, SizeIsWhatDuCountsWithoutTheFolders)
{
    const std::string root = TestEnv::makeFolder("du");
    makeTree(root, 7, true);
    const int64_t expected = duWithoutFolders(root);
    ASSERT_GT(expected, 0);
    for (int threads : {1, 2, 0, 16}) {
        const auto node = DiskScanner::scan(root, MiB, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->size, expected) << threads;
        EXPECT_EQ(node->unreadableTotal(), 0);
    }
}

TEST(DiskScanner, ParallelWalkGivesTheSequentialTree)
{
    for (const bool hardLinks : {false, true}) {
        const std::string root = TestEnv::makeFolder(hardLinks ? "same-links" : "same");
        makeTree(root, 11, hardLinks);
        for (int64_t big : {MiB, DiskScanner::defaultBigFile, int64_t {0}}) {
            const std::string reference = dump(DiskScanner::scan(root, big, {}, {}, 1));
            ASSERT_NE(reference, "nothing");
            // Threads meet the links in a different order each time; where they count must not change.
            for (int round = 0; round < 3; ++round)
                for (int threads : {2, 0, 16})
                    EXPECT_EQ(dump(DiskScanner::scan(root, big, {}, {}, threads)), reference)
                        << threads << " threads, links " << hardLinks;
        }
    }
}

// Many files linked from many folders, each link in a crowded folder measured in batches by other
// threads: every scan counts each file in the same folder as the one-thread walk.
TEST(DiskScanner, HardLinksCountWhereTheOneThreadWalkMeetsThemFirst)
{
    const std::string root = TestEnv::makeFolder("link-order");
    std::mt19937 random(5);
    std::vector<std::string> folders;
    for (int i = 0; i < 40; ++i)
        folders.push_back(TestEnv::makeDirs(root + "/" + std::string(1, static_cast<char>('a' + i % 7)) + "/d" + std::to_string(i)));
    const std::string crowded = TestEnv::makeDirs(root + "/crowded");
    for (int i = 0; i < 2500; ++i)
        allocate(crowded + "/c" + std::to_string(i), 4096);
    for (int i = 0; i < 60; ++i) {
        const std::string target = folders[random() % folders.size()] + "/t" + std::to_string(i);
        allocate(target, (i % 3 == 0 ? 2 * MiB : 8192));
        for (int k = 0; k < 3; ++k) {
            const std::string& where = k == 0 ? crowded : folders[random() % folders.size()];
            (void)!link(target.c_str(), (where + "/l" + std::to_string(i) + "-" + std::to_string(k)).c_str());
        }
    }
    const std::string reference = dump(DiskScanner::scan(root, MiB, {}, {}, 1));
    ASSERT_NE(reference, "nothing");
    for (int round = 0; round < 5; ++round)
        for (int threads : {2, 3, 8})
            ASSERT_EQ(dump(DiskScanner::scan(root, MiB, {}, {}, threads)), reference) << threads << " threads";

    // The first path in walk order: a folder's own files before its sub-folders', sub-folders in byte
    // order, names in byte order.
    struct Case {
        std::vector<std::string> links;
        std::string holder;   // the folder whose node holds the file
    };
    const Case cases[] = {
        {{"b/x", "a/z/y", "a/w", "ab/q"}, "a"},
        {{"b/x", "a/z/y", "ab/q"}, "a/z"},
        {{"b/x", "ab/q", "a/z/y"}, "a/z"},
        {{"b/x", "ab/q"}, "ab"},
        {{"b/x", "b/X", "top"}, ""},
        {{"b/x", "b/X"}, "b"},
    };
    for (const Case& c : cases) {
        const std::string tree = TestEnv::makeFolder("link-case");
        ALLOCATE_EXACTLY(tree + "/" + c.links[0], 6 * MiB);
        for (size_t i = 1; i < c.links.size(); ++i) {
            FileIO::makeDirectories(PathText::deletingLastComponent(tree + "/" + c.links[i]));
            ASSERT_EQ(link((tree + "/" + c.links[0]).c_str(), (tree + "/" + c.links[i]).c_str()), 0);
        }
        for (int threads : {1, 4}) {
            const auto node = DiskScanner::scan(tree, MiB, {}, {}, threads);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->size, 6 * MiB);
            EXPECT_EQ(node->fileCount, 1);
            // Find the one file node and the folder holding it.
            std::string holder = "none";
            std::vector<const DiskNode*> pending {node.get()};
            while (!pending.empty()) {
                const DiskNode* n = pending.back();
                pending.pop_back();
                for (const auto& ch : n->children) {
                    if (!ch->isDirectory)
                        holder = n == node.get() ? "" : n->path().substr(tree.size() + 1);
                    pending.push_back(ch.get());
                }
            }
            EXPECT_EQ(holder, c.holder) << c.links[0] << " and others, " << threads << " threads";
        }
    }
}

// A folder's own files come before its sub-folders' in the walk's order, even while batches of those
// files are still being measured on other threads when a sub-folder meets another name of one of them;
// and a sub-folder comes after every sub-folder before it in byte order, however far along those are.
TEST(DiskScanner, LinksMetBeforeTheFoldersAheadOfThemAreDoneCountThere)
{
    const std::string root = TestEnv::makeFolder("link-ahead");
    const std::string crowded = TestEnv::makeDirs(root + "/p");
    for (int i = 0; i < 3000; ++i)
        allocate(crowded + "/f" + std::to_string(i), 8192);
    for (const char* sub : {"/p/a/deep/er", "/p/m", "/p/z"})
        TestEnv::makeDirs(root + sub);
    for (int i = 0; i < 3000; i += 15) {
        const std::string target = crowded + "/f" + std::to_string(i);
        for (const char* sub : {"/p/z/", "/p/m/", "/p/a/deep/er/"})
            ASSERT_EQ(link(target.c_str(), (root + sub + "l" + std::to_string(i)).c_str()), 0);
    }
    // Files only the sub-folders share: the deepest folder of the first one holds them.
    for (int i = 0; i < 200; ++i) {
        const std::string target = root + "/p/z/s" + std::to_string(i);
        allocate(target, 4096);
        ASSERT_EQ(link(target.c_str(), (root + "/p/m/s" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(link(target.c_str(), (root + "/p/a/deep/er/s" + std::to_string(i)).c_str()), 0);
    }
    const std::string reference = dump(DiskScanner::scan(root, MiB, {}, {}, 1));
    ASSERT_NE(reference, "nothing");
    for (int round = 0; round < 12; ++round)
        for (int threads : {2, 3, 8})
            ASSERT_EQ(dump(DiskScanner::scan(root, MiB, {}, {}, threads)), reference) << threads << " threads";
}

// Trees whose files mostly have several links, as backup snapshots, package stores and local clones
// keep them: each scan, on any number of threads, counts every file where the one-thread walk does and
// under the same name.
TEST(DiskScanner, TreesOfHardLinksGiveTheOneThreadResultOnAnyThreads)
{
    struct Shape {
        const char* what;
        int snapshots;          // copies of one tree, side by side
        bool renamed;           // big files take another name in each copy
        bool outside;           // every file also has a link outside the scanned tree
    };
    const Shape shapes[] = {
        {"snapshots", 4, false, false},
        {"snapshots whose big files are renamed", 4, true, false},
        {"one snapshot of several, the others outside", 1, true, true},
        {"snapshots with links outside too", 3, false, true},
    };
    for (const Shape& shape : shapes) {
        const std::string root = TestEnv::makeFolder("link-trees");
        const std::string outside = TestEnv::makeFolder("link-trees-outside");
        std::mt19937 random(17);
        // The first copy: folders in a few levels, small files and some big ones (the limit is 1 MiB).
        std::vector<std::string> folders {""};
        for (int i = 0; i < 30; ++i)
            folders.push_back(folders[random() % folders.size()] + "/d" + std::to_string(i));
        std::vector<std::string> files;
        const std::string first = root + "/s0";
        for (const std::string& f : folders)
            TestEnv::makeDirs(first + f);
        for (int i = 0; i < 300; ++i) {
            const std::string file = folders[random() % folders.size()] + "/f" + std::to_string(i);
            allocate(first + file, i % 25 == 0 ? 2 * MiB : static_cast<int64_t>(random() % 3) * 4096);
            files.push_back(file);
        }
        // Two names of one big file in one folder: the smaller one names it.
        allocate(first + "/z-big", 3 * MiB);
        ASSERT_EQ(link((first + "/z-big").c_str(), (first + "/a-big").c_str()), 0);
        for (int s = 1; s < shape.snapshots; ++s) {
            const std::string copy = root + "/s" + std::to_string(s);
            for (const std::string& f : folders)
                TestEnv::makeDirs(copy + f);
            for (size_t i = 0; i < files.size(); ++i) {
                const std::string name = shape.renamed && i % 25 == 0 ? files[i] + "-" + std::to_string(s) : files[i];
                ASSERT_EQ(link((first + files[i]).c_str(), (copy + name).c_str()), 0);
            }
            ASSERT_EQ(link((first + "/z-big").c_str(), (copy + "/m-big").c_str()), 0);
        }
        if (shape.outside) {
            for (size_t i = 0; i < files.size(); ++i)
                ASSERT_EQ(link((first + files[i]).c_str(), (outside + "/o" + std::to_string(i)).c_str()), 0);
        }

        const std::string reference = dump(DiskScanner::scan(root, MiB, {}, {}, 1));
        ASSERT_NE(reference, "nothing") << shape.what;
        for (int round = 0; round < 3; ++round) {
            for (int threads : {2, 3, 8, 16}) {
                ASSERT_EQ(dump(DiskScanner::scan(root, MiB, {}, {}, threads)), reference)
                    << shape.what << ", " << threads << " threads";
            }
        }
        // Every file counts once, in the first copy, the big one under its smaller name there.
        const auto node = DiskScanner::scan(root, MiB, {}, {}, 4);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->size, duWithoutFolders(root)) << shape.what;
        const DiskNode* s0 = child(*node, "s0");
        ASSERT_NE(s0, nullptr);
        EXPECT_EQ(s0->size, node->size) << shape.what;
        EXPECT_NE(child(*s0, "a-big"), nullptr) << shape.what;
        EXPECT_EQ(child(*s0, "z-big"), nullptr) << shape.what;
    }
}

TEST(DiskScanner, KeepsNamesThatAreNotUtf8AsBytes)
{
    const std::string root = TestEnv::makeFolder("bytes");
    const std::string folder = "caf\xe9";
    const std::string file = "\xff\xfe.bin";
    ALLOCATE_EXACTLY(root + "/" + folder + "/" + file, 2 * MiB);
    ALLOCATE_EXACTLY(root + "/" + folder + "/pad", 4 * MiB);
    const auto node = DiskScanner::scan(root, MiB);
    ASSERT_NE(node, nullptr);
    const DiskNode* sub = child(*node, folder);
    ASSERT_NE(sub, nullptr);
    const DiskNode* bin = child(*sub, file);
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->path(), root + "/" + folder + "/" + file);
    EXPECT_EQ(allocated(bin->path()), 2 * MiB);

    // The probe writes each such byte as \udcXX, so the name can be recovered from its output.
    const Process::Result r = Process::run({TIDELARK_PROBE, "disk-scan", root, "--big", std::to_string(MiB)});
    ASSERT_TRUE(r.succeeded());
    EXPECT_NE(r.out.find("\"name\": \"caf\\udce9\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"\\udcff\\udcfe.bin\""), std::string::npos) << r.out;
}

// Nested folders with names long enough that the deepest path is longer than one open takes; each level
// also holds an empty folder, so every folder on the way still has a sub-folder to open.
std::string makeDeepTree(const std::string& root, int depth)
{
    const std::string name(120, 'd');
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth; ++i) {
        mkdirat(fd, "z", 0755);
        mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    const int file = openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    posix_fallocate(file, 0, 6 * MiB);
    close(file);
    close(fd);
    std::string path = root;
    for (int i = 0; i < depth; ++i)
        path += "/" + name;
    return path;
}

TEST(DiskScanner, WalksPathsLongerThanOneOpenTakes)
{
    const std::string root = TestEnv::makeFolder("deep");
    const std::string deepest = makeDeepTree(root, 40);
    ASSERT_GT(deepest.size(), 4096u);

    const std::string reference = dump(DiskScanner::scan(root, MiB, {}, {}, 1));
    const auto node = DiskScanner::scan(root, MiB, {}, {}, 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->size, 6 * MiB);
    EXPECT_EQ(node->fileCount, 1);
    const DiskNode* at = node.get();
    for (int i = 0; i < 40 && at; ++i)
        at = child(*at, std::string(120, 'd'));
    ASSERT_NE(at, nullptr) << "every level is at least 5 MiB and kept";
    ASSERT_EQ(at->children.size(), 1u);
    EXPECT_EQ(at->children[0]->path(), deepest + "/file");

    // With few descriptors allowed the walk opens folders by their path below the root, piece by piece.
    rlimit saved {};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit few = saved;
    few.rlim_cur = 80;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const std::string sequential = dump(DiskScanner::scan(root, MiB, {}, {}, 1));
    const std::string parallel = dump(DiskScanner::scan(root, MiB, {}, {}, 4));
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(sequential, reference);
    EXPECT_EQ(parallel, reference);

    // A root longer than one open takes.
    const auto deepRoot = DiskScanner::scan(deepest, MiB);
    ASSERT_NE(deepRoot, nullptr);
    EXPECT_EQ(deepRoot->size, 6 * MiB);
    EXPECT_EQ(deepRoot->path(), deepest);
    removeTree(AT_FDCWD, root.c_str());
}

TEST(DiskScanner, LeavesOutAFolderThatIsItsOwnAncestor)
{
    // A private mount namespace, so the bind mount never outlives this test process.
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "bind mounts need root and a mount namespace of our own";
    const std::string root = TestEnv::makeFolder("cycle");
    ALLOCATE_EXACTLY(root + "/a/file", 6 * MiB);
    TestEnv::makeDirs(root + "/a/loop");
    ASSERT_EQ(mount(root.c_str(), (root + "/a/loop").c_str(), nullptr, MS_BIND, nullptr), 0);
    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        const DiskNode* a = child(*node, "a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(child(*a, "loop"), nullptr);
        EXPECT_EQ(node->size, 6 * MiB);
        EXPECT_EQ(node->unreadableTotal(), 0);
    }
    // The same folder twice side by side is no loop: it is walked twice, as du does.
    TestEnv::makeDirs(root + "/b");
    ASSERT_EQ(mount((root + "/a").c_str(), (root + "/b").c_str(), nullptr, MS_BIND, nullptr), 0);
    const auto node = DiskScanner::scan(root);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->size, 12 * MiB);
    ASSERT_NE(child(*node, "b"), nullptr);
    EXPECT_EQ(child(*node, "b")->size, 6 * MiB);
    umount2((root + "/b").c_str(), MNT_DETACH);
    umount2((root + "/a/loop").c_str(), MNT_DETACH);

    // The folder above the root mounted inside the tree: the loop closes one level below the mount
    // point, at the root's own name, and is still left out.
    const std::string above = PathText::deletingLastComponent(root);
    const std::string rootName = PathText::lastComponent(root);
    TestEnv::makeDirs(root + "/c/m");
    const std::string pad = above + "/pad-" + rootName;   // keeps c and m big enough to stay whole
    ALLOCATE_EXACTLY(pad, 6 * MiB);
    ASSERT_EQ(mount(above.c_str(), (root + "/c/m").c_str(), nullptr, MS_BIND, nullptr), 0);
    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(root, 0, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        const DiskNode* c = child(*node, "c");
        const DiskNode* m = c ? child(*c, "m") : nullptr;
        ASSERT_NE(m, nullptr);
        EXPECT_NE(child(*m, "pad-" + rootName), nullptr);
        EXPECT_EQ(child(*m, rootName), nullptr) << threads << " threads";
        EXPECT_EQ(node->unreadableTotal(), 0);
    }
    umount2((root + "/c/m").c_str(), MNT_DETACH);
    unlink(pad.c_str());
}

// What the tests look at in a scan made as an ordinary user.
std::string unreadableSummary(const std::shared_ptr<DiskNode>& root)
{
    if (!root)
        return "nothing";
    const DiskNode* big = child(*root, "big");
    const DiskNode* locked = big ? child(*big, "locked") : nullptr;
    const DiskNode* small = child(*root, "small");
    if (!locked || !small)
        return "missing nodes";
    return "root " + std::to_string(root->unreadable) + "/" + std::to_string(root->unreadableTotal()) + " size "
        + std::to_string(root->size) + "; big " + std::to_string(big->unreadable) + "; locked "
        + std::to_string(locked->size) + "/" + std::to_string(locked->children.size()) + "/"
        + std::to_string(locked->isDirectory) + "; small " + std::to_string(small->pruned) + "/"
        + std::to_string(small->unreadable);
}

TEST(DiskScanner, UnreadableFoldersAsAnOrdinaryUser)
{
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as an ordinary user";
    const std::string root = TestEnv::makeFolder("unreadable");
    ALLOCATE_EXACTLY(root + "/big/file", 6 * MiB);
    allocate(root + "/big/locked/hidden", 4096);
    allocate(root + "/small/file", 4096);
    TestEnv::makeDirs(root + "/small/inner/locked");
    TestEnv::makeDirs(root + "/top-locked");
    chmod((root + "/big/locked").c_str(), 0);
    chmod((root + "/small/inner/locked").c_str(), 0);
    chmod((root + "/top-locked").c_str(), 0311);   // can be passed through, not listed

    // The root counts top-locked; big keeps its locked child, empty and of size 0; small is pruned,
    // and the count of inner, dropped with it, no longer adds to the total.
    const std::string expected = "root 1/2 size " + std::to_string(6 * MiB + 4096) + "; big 1; locked 0/0/1; small 1/0";
    for (int threads : {1, 0}) {
        const auto r = TestEnv::runUnprivileged([&] { return unreadableSummary(DiskScanner::scan(root, DiskScanner::defaultBigFile, {}, {}, threads)); });
        ASSERT_TRUE(r.ran);
        EXPECT_EQ(r.output, expected) << threads << " threads";
    }

    for (const mode_t mode : {0000, 0311, 0744}) {
        chmod(root.c_str(), mode);
        const auto r = TestEnv::runUnprivileged([&] { return DiskScanner::scan(root) ? "a tree" : "nothing"; });
        chmod(root.c_str(), 0755);
        ASSERT_TRUE(r.ran);
        EXPECT_EQ(r.output, "nothing") << "an unreadable root, mode " << mode;
    }
}

// A folder an ordinary user may list but not search (read without execute permission): its entries
// cannot be examined, so it counts as one unreadable folder in its parent; what it lists is not turned
// into unreadable sub-folders, and it is not pruned for holding them.
TEST(DiskScanner, AFolderThatCanBeListedButNotSearchedIsUnreadable)
{
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as an ordinary user";
    const std::string root = TestEnv::makeFolder("listed");
    ALLOCATE_EXACTLY(root + "/big/file", 6 * MiB);
    allocate(root + "/big/listed/a/file", 4096);
    allocate(root + "/big/listed/file", 4096);
    TestEnv::makeDirs(root + "/big/listed/b/c");
    allocate(root + "/small/listed/file", 4096);
    TestEnv::makeDirs(root + "/small/listed/d");
    TestEnv::makeDirs(root + "/small/listed/e");
    allocate(root + "/small/file", 4096);
    for (const char* folder : {"/big/listed", "/small/listed"})
        chmod((root + folder).c_str(), 0744);   // others: read only

    for (int threads : {1, 0}) {
        const auto r = TestEnv::runUnprivileged([&] {
            const auto node = DiskScanner::scan(root, MiB, {}, {}, threads);
            if (!node)
                return std::string("nothing");
            const DiskNode* big = child(*node, "big");
            const DiskNode* listed = big ? child(*big, "listed") : nullptr;
            const DiskNode* small = child(*node, "small");
            if (!listed || !small)
                return std::string("missing nodes");
            return "root " + std::to_string(node->size) + "/" + std::to_string(node->unreadableTotal()) + "; big "
                + std::to_string(big->unreadable) + "; listed " + std::to_string(listed->size) + "/"
                + std::to_string(listed->children.size()) + "/" + std::to_string(listed->unreadable) + "/"
                + std::to_string(listed->pruned) + "; small " + std::to_string(small->unreadable) + "/"
                + std::to_string(small->looseCount);
        });
        ASSERT_TRUE(r.ran);
        EXPECT_EQ(r.output, "root " + std::to_string(6 * MiB + 4096) + "/2; big 1; listed 0/0/0/0; small 1/1")
            << threads << " threads";
    }
}

// Removes a chain made by makeChain, one level at a time from the top: the level below is moved up
// in place of the one above, so no path ever grows with the depth.
void removeChain(const std::string& root)
{
    const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (top >= 0) {
        const int level = openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (level < 0)
            break;
        const bool more = renameat(level, "d", top, "next") == 0;
        unlinkat(level, "file", 0);
        close(level);
        unlinkat(top, "d", AT_REMOVEDIR);
        if (!more || renameat(top, "next", top, "d") != 0)
            break;
    }
    unlinkat(top, "file", 0);
    close(top);
    rmdir(root.c_str());
}

// A chain of folders `depth` deep below `root` named "d", with a file of `bytes` at the bottom; the
// path of the deepest folder.
std::string makeChain(const std::string& root, int depth, int64_t bytes)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        mkdirat(fd, "d", 0755);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    const int file = openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (bytes > 0)
        posix_fallocate(file, 0, bytes);
    close(file);
    close(fd);
    std::string path = root;
    for (int i = 0; i < depth; ++i)
        path += "/d";
    return path;
}

// A chain of folders thousands deep, every level kept: walked on one thread and on several (each
// folder compared with its ancestors once rather than level by level), and written by the probe on a
// small stack. (The speed on deeper chains is the benchmark's to show.)
TEST(DiskScanner, WalksAndWritesAChainThousandsOfFoldersDeep)
{
    const std::string root = TestEnv::makeFolder("deep-json");
    const std::string deepest = makeChain(root, 3000, 6 * MiB);
    for (int threads : {1, 0}) {
        const auto node = DiskScanner::scan(root, MiB, {}, {}, threads);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->fileCount, 1);
        const DiskNode* at = node.get();
        int levels = 0;
        while (at && !at->children.empty() && at->children[0]->isDirectory) {
            at = at->children[0].get();
            ++levels;
        }
        EXPECT_EQ(levels, 3000);
        ASSERT_TRUE(at && at->children.size() == 1);
        EXPECT_EQ(at->children[0]->path(), deepest + "/file");
        EXPECT_EQ(at->children[0]->size, node->size);
    }
    const Process::Result r = Process::run({"prlimit", "--stack=131072", TIDELARK_PROBE, "disk-scan", root, "--big", std::to_string(MiB)});
    ASSERT_TRUE(r.succeeded()) << r.err;
    EXPECT_NE(r.out.find("\"path\": " + Json::quote(deepest + "/file")), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
    removeChain(root);
}

TEST(DiskScanner, SkipsSystemFoldersOnlyForTheRootFolder)
{
    const std::set<std::string> rootSkips = DiskScanner::skipped("/");
    const std::set<std::string> expected = {"/System/Volumes", "/Volumes", "/dev", "/net", "/cores", "/.nofollow",
                                            "/.resolve", "/.vol", "/proc", "/sys", "/run", "/mnt", "/media"};
    EXPECT_EQ(rootSkips, expected);
    EXPECT_EQ(rootSkips.count("/home"), 0u) << "users' data lives there";
    for (const char* other : {"/Volumes", "/System", "//", "/usr", ""})
        EXPECT_TRUE(DiskScanner::skipped(other).empty()) << other;
}

// Runs `work` as root inside a forked child whose root folder is `folder`; what it returned, or nothing.
std::optional<std::string> insideChroot(const std::string& folder, const std::function<std::string()>& work)
{
    int fds[2];
    if (geteuid() != 0 || pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (chroot(folder.c_str()) != 0 || chdir("/") != 0)
            _exit(125);
        const std::string out = work();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

std::string childNames(const std::shared_ptr<DiskNode>& node)
{
    if (!node)
        return "nothing";
    std::vector<std::string> names;
    for (const auto& c : node->children)
        names.push_back(c->name);
    std::sort(names.begin(), names.end());
    std::string out = node->name + " " + std::to_string(node->fileCount) + ":";
    for (const auto& n : names)
        out += " " + n;
    return out;
}

TEST(DiskScanner, AnalysisOfTheRootFolderLeavesOutTheSystemFolders)
{
    const std::string fake = TestEnv::makeFolder("fake-root");
    for (const char* skipped : {"System/Volumes", "Volumes", "dev", "net", "cores", ".nofollow", ".resolve", ".vol",
                                "proc", "sys", "run", "mnt", "media"})
        TestEnv::writeFile(fake + "/" + skipped + "/file");
    for (const char* kept : {"System/Library", "home/user", "usr", "a/dev", "a/b/c/proc"})
        TestEnv::writeFile(fake + "/" + kept + "/file");
    // Entries: root, System, System/Library, home, home/user, usr, a, a/dev, a/b, a/b/c and a/b/c/proc
    // twice each; the thirteen skipped folders twice each, with nothing below them; the files once.
    // 1,947 more files make exactly 2,000, so the callbacks are asked once.
    for (int i = 0; i < 1947; ++i)
        TestEnv::writeFile(fake + "/usr/more" + std::to_string(i));
    const auto fromRoot = insideChroot(fake, [&] {
        int asked = 0;
        const auto node = DiskScanner::scan("/", 0, {}, [&] { ++asked; return false; }, 1);
        return childNames(node) + " / " + (node ? node->children.back()->name : "") + " / asked " + std::to_string(asked);
    });
    if (!fromRoot)
        GTEST_SKIP() << "needs root to analyse a fake root folder";
    EXPECT_EQ(*fromRoot, "/ 1952: System a home usr / usr / asked 1");
    const auto fromSystem = insideChroot(fake, [] { return childNames(DiskScanner::scan("/System", 0)); });
    ASSERT_TRUE(fromSystem.has_value());
    EXPECT_EQ(*fromSystem, "System 2: Library Volumes");
}

TEST(DiskScanner, VolumesIncludeTheRootFolder)
{
    const auto volumes = DiskScanner::volumes();
    bool root = false;
    for (const auto& v : volumes) {
        EXPECT_GT(v.total, 0) << v.url;
        EXPECT_EQ(v.url.front(), '/');
        EXPECT_LE(v.used(), v.total);
        root = root || v.url == "/";
    }
    EXPECT_TRUE(root);
    const DiskScanner::Volume overfull {"/x", "x", 100, 150};
    EXPECT_EQ(overfull.used(), 0);
}

}  // namespace
