// disk-tree: writes the disk scanner benchmark's test tree, the same for the same seed.
//
//   disk-tree DEST [--seed N] [--files N] [--folders N] [--empty 1]
//   disk-tree DEST --chain N      N nested folders, one small file in each
//   disk-tree DEST --flat N       one folder of N small files
//   disk-tree DEST --snapshots K [--seed N] [--files N] [--folders N]
//                                 K snapshots of one tree, as a backup tool that links unchanged files
//                                 keeps them: DEST/daily.0 is the tree, each later one links every file
//                                 of the one before but for about 3 % written anew
//
// About 200,000 files in 20,000 folders by default: mostly small files (a quarter empty), a folder
// holding 20,000 files, a folder with 400 sub-folders (more than the scanner keeps), a few files of
// 50 MiB and more (the scanner's big files), folders both below and above its 5 MiB pruning limit,
// hard links, symbolic links (to folders, to files, dangling, with long targets) and names that are
// not UTF-8. Space is allocated without writing data, and the whole tree stays within 2 GB; free space
// is checked before anything is written. DEST must not exist yet. --empty 1 makes every small file
// empty, so a tree of a million entries needs inodes but hardly any space.

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kBlock = 4096;
constexpr int64_t kLimit = 2000LL * 1000 * 1000;   // 2 GB, folders included

// splitmix64: a fixed sequence for a seed on every platform and compiler.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

struct Folder {
    int parent;
    std::string name;
};

struct File {
    int folder;
    std::string name;
    int64_t bytes;
};

// Joins texts by appending: GCC 12 at -O3 warns wrongly (-Wrestrict) about chains of operator+ on strings.
std::string cat(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (const std::string_view p : parts)
        out.append(p);
    return out;
}

std::string letters(Random& r, int min, int max)
{
    const int n = min + static_cast<int>(r.below(static_cast<uint64_t>(max - min + 1)));
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>('a' + r.below(26));
    return s;
}

int64_t smallSize(Random& r)
{
    const double u = r.unit();
    if (u < 0.25)
        return 0;
    if (u < 0.87)
        return kBlock;
    if (u < 0.99)
        return kBlock * static_cast<int64_t>(2 + r.below(5));     // 8-24 KiB
    return kBlock * static_cast<int64_t>(16 + r.below(17));       // 64-128 KiB
}

int fail(const char* what, const std::string& path)
{
    std::fprintf(stderr, "disk-tree: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return 1;
}

// The shapes where a walk has little to share between threads (a deep chain) or one folder holds all the
// work (a flat folder).
int writeShape(const std::string& dest, const std::string& shape, long count)
{
    if (mkdir(dest.c_str(), 0755) != 0)
        return fail("cannot create", dest);
    const int top = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return fail("cannot open", dest);
    int folder = top;
    for (long i = 0; i < count; ++i) {
        if (shape == "chain") {
            // Each level opened relative to the one above: the chain is longer than a path may be.
            const std::string name = cat({"level", std::to_string(i)});
            if (mkdirat(folder, name.c_str(), 0755) != 0)
                return fail("cannot create", name);
            const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next < 0)
                return fail("cannot open", name);
            if (folder != top)
                close(folder);
            folder = next;
        }
        const std::string file = cat({"f", std::to_string(i), ".txt"});
        const int fd = openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "x", 1) != 1)
            return fail("cannot write", file);
        close(fd);
    }
    if (folder != top)
        close(folder);
    close(top);
    std::printf("%s: %s of %ld\n", dest.c_str(), shape.c_str(), count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: disk-tree DEST [--seed N] [--files N] [--folders N] [--empty 1] | --chain N | --flat N\n");
        return 2;
    }
    std::string dest = argv[1];
    uint64_t seed = 20240601;
    long files = 200000;
    long folders = 20000;
    bool empty = false;
    long snapshots = 0;
    while (dest.size() > 1 && dest.back() == '/')
        dest.pop_back();
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const long v = std::strtol(argv[i + 1], nullptr, 10);
        if ((opt == "--chain" || opt == "--flat") && v > 0)
            return writeShape(dest, opt.substr(2), v);
        if (opt == "--empty")
            empty = v != 0;
        else if (opt == "--snapshots" && v > 0)
            snapshots = v;
        else if (opt == "--seed")
            seed = static_cast<uint64_t>(v);
        else if (opt == "--files" && v > 0)
            files = v;
        else if (opt == "--folders" && v > 500)
            folders = v;
        else {
            std::fprintf(stderr, "disk-tree: bad option %s\n", opt.c_str());
            return 2;
        }
    }

    // The plan first, so its size is known before anything is written.
    Random r {seed};
    std::vector<Folder> tree {{-1, ""}};
    // Folder 1 holds 400 sub-folders, folder 2 the one crowded folder.
    tree.push_back({0, "wide"});
    tree.push_back({0, "crowded"});
    for (int i = 0; i < 400; ++i)
        tree.push_back({1, cat({"w", std::to_string(i), letters(r, 2, 10)})});
    while (static_cast<long>(tree.size()) < folders) {
        const int n = static_cast<int>(tree.size());
        // Half of the folders go below one of the latest, for depth; the rest anywhere, for breadth.
        const int parent = r.unit() < 0.5 ? n - 1 - static_cast<int>(r.below(std::min(n - 1, 40)))
                                          : static_cast<int>(r.below(static_cast<uint64_t>(n)));
        std::string name = cat({"d", std::to_string(n), letters(r, 2, 14)});
        if (r.below(997) == 0)
            name += "\xff\xfe";   // not UTF-8
        tree.push_back({parent == 2 ? 0 : parent, name});
    }
    std::vector<File> plan;
    int64_t total = static_cast<int64_t>(tree.size()) * kBlock;
    for (long i = 0; i < files; ++i) {
        int folder;
        if (i % 10 == 0)
            folder = 2;   // 20,000 files in one folder at the default size
        else
            folder = static_cast<int>(std::pow(r.unit(), 2.0) * static_cast<double>(tree.size()));
        std::string name = cat({"f", std::to_string(i), letters(r, 1, 16), r.below(5) == 0 ? ".txt" : ""});
        if (r.below(4999) == 0)
            name += "\xe9";
        int64_t bytes = smallSize(r);   // drawn either way, so the names stay those of the seed
        if (empty)
            bytes = 0;
        total += bytes;
        plan.push_back({folder, name, bytes});
    }
    // Big files: at, around and above the scanner's 50 MiB limit.
    const int64_t bigSizes[] = {52428800, 52428800 - kBlock, 60 * 1048576LL, 75 * 1048576LL, 96 * 1048576LL, 128 * 1048576LL};
    for (size_t i = 0; i < sizeof bigSizes / sizeof bigSizes[0]; ++i) {
        const int folder = i < 2 ? 0 : static_cast<int>(r.below(static_cast<uint64_t>(tree.size())));
        plan.push_back({folder, cat({"big", std::to_string(i), ".bin"}), bigSizes[i]});
        total += bigSizes[i];
    }
    if (total > kLimit) {
        std::fprintf(stderr, "disk-tree: the plan needs %" PRId64 " bytes, more than 2 GB\n", total);
        return 1;
    }

    // Free space: the tree plus a margin, on the file system that will hold it.
    std::string parent = dest.substr(0, dest.rfind('/'));
    if (parent.empty())
        parent = dest[0] == '/' ? "/" : ".";
    struct statvfs vfs {};
    if (statvfs(parent.c_str(), &vfs) != 0)
        return fail("cannot measure", parent);
    const int64_t freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    const int64_t needed = total + 512LL * 1048576;
    if (freeBytes < needed) {
        std::fprintf(stderr, "disk-tree: %s has %" PRId64 " bytes free; the tree needs %" PRId64 "\n",
                     parent.c_str(), freeBytes, needed);
        return 1;
    }
    if (mkdir(dest.c_str(), 0755) != 0)
        return fail("cannot create", dest);
    const std::string base = snapshots > 0 ? cat({dest, "/daily.0"}) : dest;
    if (snapshots > 0 && mkdir(base.c_str(), 0755) != 0)
        return fail("cannot create", base);

    std::vector<std::string> paths(tree.size());
    paths[0] = base;
    for (size_t i = 1; i < tree.size(); ++i) {
        paths[i] = cat({paths[static_cast<size_t>(tree[i].parent)], "/", tree[i].name});
        if (mkdir(paths[i].c_str(), 0755) != 0)
            return fail("cannot create", paths[i]);
    }
    for (const File& f : plan) {
        const std::string path = cat({paths[static_cast<size_t>(f.folder)], "/", f.name});
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail("cannot create", path);
        if (f.bytes > 0 && posix_fallocate(fd, 0, f.bytes) != 0) {
            close(fd);
            return fail("cannot allocate", path);
        }
        close(fd);
    }
    // Hard links to small files, and symbolic links of every kind.
    for (int i = 0; i < 1000; ++i) {
        const File& f = plan[r.below(static_cast<uint64_t>(files))];
        const std::string target = cat({paths[static_cast<size_t>(f.folder)], "/", f.name});
        const std::string where = cat({paths[r.below(paths.size())], "/h", std::to_string(i)});
        if (link(target.c_str(), where.c_str()) != 0)
            return fail("cannot link", where);
    }
    for (int i = 0; i < 1000; ++i) {
        std::string target;
        switch (i % 5) {
        case 0: target = paths[r.below(paths.size())]; break;                       // a folder
        case 1: target = "../"; break;                                              // a folder, relative
        case 2: target = cat({"missing-", std::to_string(i)}); break;               // dangling
        case 3: target = cat({std::string(200, 't'), "/", std::to_string(i)}); break;   // long: blocks of its own
        default: target = "/usr"; break;
        }
        const std::string where = cat({paths[r.below(paths.size())], "/s", std::to_string(i)});
        if (symlink(target.c_str(), where.c_str()) != 0)
            return fail("cannot link", where);
    }
    // Later snapshots: the same folders, every file linked to the one before but for a few written anew.
    int64_t rewritten = 0;
    for (long s = 1; s < snapshots; ++s) {
        std::vector<std::string> before = paths;
        paths[0] = cat({dest, "/daily.", std::to_string(s)});
        if (mkdir(paths[0].c_str(), 0755) != 0)
            return fail("cannot create", paths[0]);
        for (size_t i = 1; i < tree.size(); ++i) {
            paths[i] = cat({paths[static_cast<size_t>(tree[i].parent)], "/", tree[i].name});
            if (mkdir(paths[i].c_str(), 0755) != 0)
                return fail("cannot create", paths[i]);
        }
        for (const File& f : plan) {
            const std::string from = cat({before[static_cast<size_t>(f.folder)], "/", f.name});
            const std::string path = cat({paths[static_cast<size_t>(f.folder)], "/", f.name});
            if (f.bytes < 52428800 - kBlock && r.below(33) == 0) {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0)
                    return fail("cannot create", path);
                const bool ok = f.bytes == 0 || posix_fallocate(fd, 0, f.bytes) == 0;
                close(fd);
                if (!ok)
                    return fail("cannot allocate", path);
                rewritten += f.bytes;
            } else if (link(from.c_str(), path.c_str()) != 0) {
                return fail("cannot link", path);
            }
        }
    }
    std::printf("%s: %zu folders, %zu files, %" PRId64 " bytes planned", dest.c_str(), tree.size(), plan.size(), total);
    if (snapshots > 0)
        std::printf(" in each of %ld snapshots, %" PRId64 " bytes written anew", snapshots, rewritten);
    std::printf("\n");
    return 0;
}
