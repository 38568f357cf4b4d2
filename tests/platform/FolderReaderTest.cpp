/*
 * Checks the three ways of opening a folder: by name in an open folder, by path, and by path
 * strictly below an open folder. A Tree is built on disk once, then each row of a table runs one
 * open and compares the inode or errno with what is expected. The set of open descriptors is taken
 * before each open and compared after it, so one left open by a step-by-step walk shows up at the
 * row that caused it.
 */
#include "platform/FolderReader.h"

#include "TestEnv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Yields 0 when fstat fails, which matches no folder a row expects to be opened.
ino_t inodeOf(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// root/a/b, root/link -> a, root/file, and a chain of folders longer than one open takes whose folder
// at depth 35 holds x and l -> "." (so ".../l/x" is the same folder as ".../x").
struct Tree {
    std::string root;
    std::string deep;          // the chain down to depth 35, relative to root
    ino_t a = 0;
    ino_t b = 0;
    ino_t x = 0;

    Tree()
    {
        root = TestEnv::makeFolder("reader");
        EXPECT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
        EXPECT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
        EXPECT_EQ(symlink("a", (root + "/link").c_str()), 0);
        TestEnv::writeFile(root + "/file", "x");
        struct stat st {};
        EXPECT_EQ(stat((root + "/a").c_str(), &st), 0);
        a = st.st_ino;
        EXPECT_EQ(stat((root + "/a/b").c_str(), &st), 0);
        b = st.st_ino;

        // The chain is made one level at a time through descriptors, because its full path grows
        // past what a single system call accepts: 35 names of 120 characters and 34 slashes make
        // 4234 bytes, against a PATH_MAX of 4096.
        UniqueFd at(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::string name(120, 'd');
        for (int i = 0; i < 35; ++i) {
            EXPECT_EQ(mkdirat(at.get(), name.c_str(), 0755), 0);
            // The argument is evaluated first, so openat still uses the parent's descriptor before
            // reset replaces it.
            at.reset(openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            deep += (i ? "/" : "") + name;
        }
        EXPECT_EQ(mkdirat(at.get(), "x", 0755), 0);
        EXPECT_EQ(symlinkat(".", at.get(), "l"), 0);
        EXPECT_EQ(fstatat(at.get(), "x", &st, 0), 0);
        x = st.st_ino;
    }
};

// Every way of opening a folder gives the folder asked for, or refuses with the reason in errno, and
// leaves no descriptor open but the one it gives.
TEST(FolderReader, OpensFoldersOrRefusesWithoutLeavingDescriptors)
{
    const Tree tree;
    // Without this length the long rows could be served by one plain open and would prove nothing
    // about the walk.
    ASSERT_GT(tree.deep.size(), 4096u);
    const UniqueFd root(open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    const int r = root.get();
    const std::string& top = tree.root;
    const std::string& deep = tree.deep;

    // Links are treated differently by each way of opening: a path may pass through one but not
    // end in one (ENOTDIR), while below an open folder a link on the way is refused with ELOOP.
    // The long rows repeat this with "l/x", so the walk in pieces has to keep the same rules. The
    // long relative path is missing because the chain lies under the test's root, not in the
    // working directory.
    const struct {
        const char* what;
        std::function<UniqueFd()> open;
        ino_t folder;    // 0: refused
        int error;
    } cases[] = {
        {"a sub-folder", [&] { return FolderReader::openFolderAt(r, "a"); }, tree.a, 0},
        {"a link to a folder", [&] { return FolderReader::openFolderAt(r, "link"); }, 0, ENOTDIR},
        {"a file", [&] { return FolderReader::openFolderAt(r, "file"); }, 0, ENOTDIR},
        {"a missing name", [&] { return FolderReader::openFolderAt(r, "missing"); }, 0, ENOENT},
        {"a path", [&] { return FolderReader::openFolder(top + "/a/b"); }, tree.b, 0},
        {"a path through a link", [&] { return FolderReader::openFolder(top + "/link/b"); }, tree.b, 0},
        {"a path ending in a link", [&] { return FolderReader::openFolder(top + "/link"); }, 0, ENOTDIR},
        {"an empty path", [&] { return FolderReader::openFolder(""); }, 0, ENOENT},
        {"a long path", [&] { return FolderReader::openFolder(top + "/" + deep + "/x"); }, tree.x, 0},
        {"a long path through a link", [&] { return FolderReader::openFolder(top + "/" + deep + "/l/x"); }, tree.x, 0},
        {"a long path, missing at its end", [&] { return FolderReader::openFolder(top + "/" + deep + "/y"); }, 0, ENOENT},
        {"a long relative path", [&] { return FolderReader::openFolder(deep); }, 0, ENOENT},
        {"below, a path", [&] { return FolderReader::openFolderBeneath(r, "a/b"); }, tree.b, 0},
        {"below, through a link", [&] { return FolderReader::openFolderBeneath(r, "link/b"); }, 0, ELOOP},
        {"below, a long path", [&] { return FolderReader::openFolderBeneath(r, deep + "/x"); }, tree.x, 0},
        {"below, a long path through a link", [&] { return FolderReader::openFolderBeneath(r, deep + "/l/x"); }, 0, ELOOP},
        {"below, a long path missing at its end", [&] { return FolderReader::openFolderBeneath(r, deep + "/y"); }, 0, ENOENT},
        {"below, nothing", [&] { return FolderReader::openFolderBeneath(r, "/"); }, 0, ENOENT},
    };
    for (const auto& c : cases) {
        const std::set<int> before = TestEnv::openDescriptors();
        // Cleared so that a reason left over from an earlier row cannot pass for this one's.
        errno = 0;
        UniqueFd fd = c.open();
        // Saved at once, since the checks below make calls that may change errno.
        const int error = errno;
        if (c.folder != 0) {
            ASSERT_TRUE(fd) << c.what << ": " << strerror(error);
            EXPECT_EQ(inodeOf(fd.get()), c.folder) << c.what;
            // Exactly one descriptor more than before: those used on the way down must be closed
            // by now.
            std::set<int> expected = before;
            expected.insert(fd.get());
            EXPECT_EQ(TestEnv::openDescriptors(), expected) << c.what;
        } else {
            EXPECT_FALSE(fd) << c.what;
            EXPECT_EQ(error, c.error) << c.what << ": " << strerror(error);
            EXPECT_EQ(TestEnv::openDescriptors(), before) << c.what;
        }
        fd.reset();
        EXPECT_EQ(TestEnv::openDescriptors(), before) << c.what;
    }
}

}  // namespace
