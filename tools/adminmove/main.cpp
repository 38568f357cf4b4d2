// tidelark-trash-mover: the administrator half of a removal. The application (as the user) judges each
// item, writes its restore record and hands this program the list of what it judged; this program,
// started with root's rights, moves exactly those objects into the user's Trash and gives them to the
// user. Nothing here trusts a path: the user may change any folder of theirs while the password prompt
// is open, so every folder is reached component by component without following a symbolic link, and the
// item and its folder must still be the objects (device and inode) the application judged.
//
// Standard input, every field ended by a NUL byte (paths are raw bytes):
//   "tidelark-trash-mover-1"  uid  gid  FILES  FILES-DEV  FILES-INO
//   then for each item:
//   PARENT  NAME  PARENT-DEV  PARENT-INO  ITEM-DEV  ITEM-INO  TARGET  BOOTOUT-DOMAIN  BOOTOUT-PLIST
// FILES is the Trash's files/ folder, TARGET the name reserved there; an empty BOOTOUT-DOMAIN means no
// launchd job to boot out first (done with tidelark-launchctl beside this program).
//
// An item that is, or holds, a mount point is not moved (EBUSY): it would carry a live mount into the Trash,
// and the walk that gives the item to the user would hand over whatever is mounted there.
//
// Standard output: one line per item, "INDEX moved KEPT" (KEPT: files left to their owner: more than one
// link, device nodes, anything on another mount, or past what could be walked) or "INDEX failed ERRNO". Exit status 0 when the list was read, 2 when it
// was malformed or names another user than the one who authorised it, 1 when the Trash folder is not the
// one judged (nothing moved then).

#include "platform/OpenDir.h"
#include "platform/TreeMounts.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kMagic = "tidelark-trash-mover-1";
constexpr size_t kMaxInput = 64u << 20;
constexpr size_t kHeaderFields = 6;
constexpr size_t kItemFields = 9;
constexpr unsigned kBootoutSeconds = 30;
constexpr int kMaxDepth = 4096;  // deeper folders stay their owner's (each level holds descriptors)

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Item {
    std::string parent;
    std::string name;
    Identity parentId;
    Identity itemId;
    std::string target;
    std::string bootoutDomain;
    std::string bootoutPlist;
};

bool readAll(int fd, std::string& out)
{
    char buf[65536];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxInput)
            return false;
    }
}

std::vector<std::string> splitFields(const std::string& input)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < input.size()) {
        const size_t end = input.find('\0', at);
        if (end == std::string::npos)
            return {};  // a field without its terminator: the list was cut short
        out.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool parseNumber(const std::string& text, unsigned long long& out)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool parseIdentity(const std::string& dev, const std::string& ino, Identity& out)
{
    unsigned long long d = 0, i = 0;
    if (!parseNumber(dev, d) || !parseNumber(ino, i))
        return false;
    out.dev = static_cast<dev_t>(d);
    out.ino = static_cast<ino_t>(i);
    return true;
}

// A plain name of one folder entry: never empty, ".", ".." or holding "/".
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.size() <= NAME_MAX;
}

bool sameObject(const struct stat& st, const Identity& id) { return st.st_dev == id.dev && st.st_ino == id.ino; }

// Opens an absolute folder path one component at a time from "/", refusing a symbolic link at every
// step (O_NOFOLLOW), so no link planted anywhere on the way can lead elsewhere. "." and ".." are refused
// too: the application sends the folder's real path. The descriptor is an O_PATH one.
UniqueFd openFolderNoLinks(const std::string& path, int& error)
{
    if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) {
        error = path.size() >= PATH_MAX ? ENAMETOOLONG : EINVAL;
        return {};
    }
    UniqueFd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t at = 1;
    while (fd && at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        if (!isPlainName(part)) {
            error = EINVAL;
            return {};
        }
        fd.reset(openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd)
        error = errno == ENOTDIR ? ELOOP : errno;  // O_NOFOLLOW|O_DIRECTORY on a link answers ENOTDIR
    return fd;
}

// Gives one object to the user, through its own descriptor, never following a link.
bool giveTo(int fd, uid_t uid, gid_t gid) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0; }

// A file with more than one link is never given: its other names lie outside the Trash (a hard link to a
// system file would hand that file over). Nor is a device node: owning one is owning the device.
bool mayGive(const struct stat& st) { return st.st_nlink <= 1 && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode); }

struct Giving {
    uid_t uid;
    gid_t gid;
    TreeMounts::Place place;  // the moved item's own mount: the walk never leaves it
    long kept = 0;            // entries left to their owner
};

// Gives a moved folder's contents to the user (nothing mayGive() refuses), children before their folder so
// the user holds no folder of the tree while it is still being walked. A folder that could not be walked
// whole (too deep, or out of descriptors) stays its owner's too.
bool giveTree(int folderPathFd, Giving& giving, int depth)
{
    UniqueFd listing(depth > 0 ? openat(folderPathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    const OpenDir dir(listing ? fdopendir(listing.get()) : nullptr);
    if (!dir) {
        ++giving.kept;
        return false;
    }
    listing.release();  // the listing owns it now
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir.get())) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    bool whole = true;
    const int dirFd = dirfd(dir.get());
    for (const std::string& n : names) {
        // Whatever is mounted inside stays its owner's, and is not entered.
        const auto place = TreeMounts::placeOf(dirFd, n.c_str());
        if (!place || !TreeMounts::sameMount(giving.place, *place)) {
            ++giving.kept;
            whole = false;
            continue;
        }
        UniqueFd child(openat(dirFd, n.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!child || fstat(child.get(), &st) != 0) {
            ++giving.kept;
            whole = false;
            continue;
        }
        if (S_ISDIR(st.st_mode) && !giveTree(child.get(), giving, depth - 1)) {
            whole = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !mayGive(st)) {
            ++giving.kept;
            continue;
        }
        if (!giveTo(child.get(), giving.uid, giving.gid)) {
            ++giving.kept;
            whole = false;
        }
    }
    return whole;
}

// Runs tidelark-launchctl (beside this program) to stop a job before its file moves. Its outcome does not
// matter: an unknown job fails harmlessly.
void bootout(const std::string& domain, const std::string& plist)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    std::string program(self, static_cast<size_t>(n));
    program = program.substr(0, program.rfind('/') + 1) + "tidelark-launchctl";
    if (access(program.c_str(), X_OK) != 0)
        return;
    const pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        // The stand-in gets /dev/null as its standard streams and no other descriptor of ours.
        const UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
        for (int stream = 0; null && stream <= 2; ++stream) {
            if (null.get() == stream)
                fcntl(stream, F_SETFD, 0);  // dup2 onto itself would leave it to be closed at exec
            else
                dup2(null.get(), stream);
        }
        alarm(kBootoutSeconds);  // a stand-in that hangs must not hold the move forever
        const char* argv[] = {program.c_str(), "bootout", domain.c_str(), plist.c_str(), nullptr};
        execv(program.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Why the item may not move because of what is mounted, or 0. Asked before anything moves: the item itself
// a mount point, or any mount point inside its folder tree. A tree that cannot be searched whole is not
// moved either, since what it hides cannot be known.
int mountError(int parentFd, const std::string& name, const Identity& itemId, bool folder)
{
    const auto outer = TreeMounts::placeOf(parentFd, "");
    const auto place = TreeMounts::placeOf(parentFd, name.c_str());
    if (!outer || !place)
        return errno ? errno : EIO;
    if (!TreeMounts::sameMount(*outer, *place))
        return EBUSY;
    if (!folder)
        return 0;
    const UniqueFd tree(openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!tree || fstat(tree.get(), &st) != 0 || !sameObject(st, itemId))
        return ESTALE;
    switch (TreeMounts::mountInside(tree.get(), kMaxDepth)) {
    case TreeMounts::Search::none: return 0;
    case TreeMounts::Search::found: return EBUSY;
    case TreeMounts::Search::incomplete: return EIO;
    }
    return EIO;
}

// Moves one item; the line written for it.
std::string moveOne(const Item& item, int filesFd, const Identity& filesId, Giving& giving)
{
    auto failed = [](int e) { return "failed " + std::to_string(e); };
    if (!isPlainName(item.name) || !isPlainName(item.target))
        return failed(EINVAL);
    int error = 0;
    const UniqueFd parent = openFolderNoLinks(item.parent, error);
    if (!parent)
        return failed(error);
    struct stat st {};
    if (fstat(parent.get(), &st) != 0 || !sameObject(st, item.parentId))
        return failed(ESTALE);
    if (fstatat(parent.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
    if (!sameObject(st, item.itemId))
        return failed(ESTALE);
    if (st.st_dev != filesId.dev)
        return failed(EXDEV);  // only a rename: nothing is ever copied
    if (const int e = mountError(parent.get(), item.name, item.itemId, S_ISDIR(st.st_mode)))
        return failed(e);

    if (!item.bootoutDomain.empty())
        bootout(item.bootoutDomain, item.bootoutPlist);

    if (renameat2(parent.get(), item.name.c_str(), filesFd, item.target.c_str(), RENAME_NOREPLACE) != 0)
        return failed(errno);
    // The folder is the user's: between the check and the rename another entry may have taken the
    // name. What arrived must be the judged object, or it goes back and nothing is given away.
    UniqueFd moved(openat(filesFd, item.target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!moved || fstat(moved.get(), &st) != 0 || !sameObject(st, item.itemId)) {
        renameat2(filesFd, item.target.c_str(), parent.get(), item.name.c_str(), RENAME_NOREPLACE);
        return failed(ESTALE);
    }
    const long keptBefore = giving.kept;
    const auto place = TreeMounts::placeOf(moved.get(), "");
    if (!place)
        return "moved 1";  // cannot tell where it lies: it stays wholly its owner's
    giving.place = *place;
    if (S_ISDIR(st.st_mode)) {
        if (giveTree(moved.get(), giving, kMaxDepth) && !giveTo(moved.get(), giving.uid, giving.gid))
            ++giving.kept;
    } else if (!mayGive(st)) {
        ++giving.kept;
    } else if (!giveTo(moved.get(), giving.uid, giving.gid)) {
        ++giving.kept;
    }
    return "moved " + std::to_string(giving.kept - keptBefore);
}

void raiseDescriptorLimit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main()
{
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    std::string input;
    if (!readAll(0, input)) {
        std::fputs("tidelark-trash-mover: cannot read the list\n", stderr);
        return 2;
    }
    const std::vector<std::string> fields = splitFields(input);
    if (fields.size() < kHeaderFields || fields[0] != kMagic || (fields.size() - kHeaderFields) % kItemFields != 0) {
        std::fputs("tidelark-trash-mover: malformed list\n", stderr);
        return 2;
    }
    unsigned long long uid = 0, gid = 0;
    Identity filesId;
    if (!parseNumber(fields[1], uid) || !parseNumber(fields[2], gid) || !parseIdentity(fields[4], fields[5], filesId)
        || uid > UINT_MAX - 1 || gid > UINT_MAX - 1) {
        std::fputs("tidelark-trash-mover: malformed list\n", stderr);
        return 2;
    }
    // Through pkexec the list can only give things to the user who authorised it, and only with that
    // user's own group. Items given to root (a program already running as root) stay wholly root's.
    if (uid == 0)
        gid = 0;
    else if (const char* authorised = std::getenv("PKEXEC_UID")) {
        unsigned long long who = 0;
        const struct passwd* pw = parseNumber(authorised, who) ? getpwuid(static_cast<uid_t>(who)) : nullptr;
        if (!pw || who != uid) {
            std::fputs("tidelark-trash-mover: the list names another user\n", stderr);
            return 2;
        }
        gid = pw->pw_gid;
    }

    std::vector<Item> items;
    for (size_t i = kHeaderFields; i < fields.size(); i += kItemFields) {
        Item item;
        item.parent = fields[i];
        item.name = fields[i + 1];
        if (!parseIdentity(fields[i + 2], fields[i + 3], item.parentId) || !parseIdentity(fields[i + 4], fields[i + 5], item.itemId)) {
            std::fputs("tidelark-trash-mover: malformed list\n", stderr);
            return 2;
        }
        item.target = fields[i + 6];
        item.bootoutDomain = fields[i + 7];
        item.bootoutPlist = fields[i + 8];
        items.push_back(std::move(item));
    }

    int error = 0;
    const UniqueFd files = openFolderNoLinks(fields[3], error);
    struct stat st {};
    if (!files || fstat(files.get(), &st) != 0 || !sameObject(st, filesId) || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        std::fputs("tidelark-trash-mover: the Trash folder is not the one judged\n", stderr);
        for (size_t i = 0; i < items.size(); ++i)
            std::printf("%zu failed %d\n", i, ESTALE);
        return 1;
    }

    Giving giving {static_cast<uid_t>(uid), static_cast<gid_t>(gid), {}};
    for (size_t i = 0; i < items.size(); ++i)
        std::printf("%zu %s\n", i, moveOne(items[i], files.get(), filesId, giving).c_str());
    return 0;
}
