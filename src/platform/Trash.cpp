/*
 * Moves files and folders into a trash folder by renaming them, and lists what lies in trash
 * folders. openItem() pins an item as an open parent folder plus a name; moveToTrash() tries the
 * home trash first and, when that is on another file system, a trash at the top of the item's own
 * mount. moveInto() writes the info record before it renames, so a trashed item has its record
 * from the start. Moves share a gate that closeForExit() takes exclusively, and a map under its
 * own lock holds unsettled records; where both locks are needed, the gate comes first. A caller of
 * reserve() settles the result with arrived() or release().
 */
#include "platform/Trash.h"

#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

constexpr const char* kInfoSuffix = ".trashinfo";
// Bounds both the name search within one reservation and the retries of one move, so a crowded
// folder ends in EEXIST and not in an endless loop.
constexpr int kMaxCandidates = 10000;

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

// A real folder of this process's user, opened as `fd`.
bool isOwnFolder(int fd)
{
    // Asked of the open descriptor and not of a path, so the folder that is checked is the one
    // used afterwards.
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Opens (making it first when missing and `create`) the folder `name` of the open folder `dirFd`, never
// through a symbolic link, and only when it is a real folder of ours.
UniqueFd openOwnFolderAt(int dirFd, const std::string& name, bool create)
{
    // EEXIST is no failure: the folder may have been there all along or been made by another
    // program just now. The open and the owner check below decide whether it can be used.
    if (create && mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // O_PATH is enough for fstat() and the *at() calls. O_NOFOLLOW with O_PATH alone would return
    // a descriptor for the link itself; O_DIRECTORY turns that case into an error.
    UniqueFd fd(openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && !isOwnFolder(fd.get())) {
        errno = EPERM;
        return {};
    }
    return fd;
}

// Whether a symbolic link in the open folder `dirFd` can only have been placed by root or by us: a
// folder that no one else may write, or a sticky one in which the link itself is root's or ours.
bool linkIsTrusted(int dirFd, const struct stat& link)
{
    struct stat folder {};
    if (fstat(dirFd, &folder) != 0)
        return false;
    const uid_t me = geteuid();
    const bool trustedOwner = folder.st_uid == 0 || folder.st_uid == me;
    // Root's /usr with mode 0755 passes here. /tmp with mode 1777 does not, because others may
    // write there, so the owner of the link itself decides below.
    if (trustedOwner && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return (folder.st_mode & S_ISVTX) && (link.st_uid == 0 || link.st_uid == me);
}

// Opens an absolute folder path one component at a time from "/", making missing folders (mode 0700)
// when `create`. A symbolic link on the way is followed only when linkIsTrusted(); one another user
// could have placed stops the walk, so nobody else can lead it elsewhere.
UniqueFd openFolderPath(const std::string& path, bool create)
{
    if (path.empty() || path[0] != '/')
        return {};
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> rest;  // components still to walk, the next one last
    // Appends the components in reverse, so that pop_back() takes them from left to right: "/a/b"
    // is stored as b, a. Empty parts from doubled slashes are dropped.
    const auto push = [&rest](const std::string& text) {
        const std::vector<std::string> parts = Text::split(text, '/', false);
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    // Counted over the whole walk and not per component, so links that point at each other end it
    // too.
    int links = 0;
    while (fd && !rest.empty()) {
        const std::string part = rest.back();
        rest.pop_back();
        if (part == ".")
            continue;
        struct stat st {};
        // A failed lookup is not an error yet: the component may be missing and is then made
        // below, or openat() reports the failure.
        if (part != ".." && fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks || !linkIsTrusted(fd.get(), st)) {
                errno = ELOOP;
                return {};
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(fd.get(), part.c_str(), target, sizeof target);
            // readlinkat() cuts a long target without saying so and adds no terminating zero, so a
            // result that fills the buffer is treated as incomplete.
            if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
                return {};
            const std::string text(target, static_cast<size_t>(n));
            // An absolute target starts again at the root; a relative one continues from the
            // folder holding the link, which `fd` still is. For /home/u/Trash with u -> ../data/u,
            // the walk goes on from /home with "..", "data", "u" and then the waiting "Trash".
            if (text[0] == '/')
                fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            push(text);
            continue;
        }
        if (create && part != ".." && mkdirat(fd.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        // A link put in place since the lookup above is not followed but makes this fail. The old
        // folder stays open until the new one has been looked up in it; a failure ends the loop
        // through its test of `fd`.
        fd.reset(openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

// Moves in progress hold the gate shared from writing a record until its item is in files/;
// closeForExit() takes it exclusively.
std::shared_mutex& gate()
{
    // Being local to the function, the mutex exists on first use, whatever order the program's
    // static objects are built in.
    static std::shared_mutex m;
    return m;
}
// Set by closeForExit() and never cleared, so later reservations fail with ECANCELED.
bool g_closed = false;  // under the gate

// Records written and not yet settled (item arrived, or record taken back), by record.
std::mutex& pendingLock()
{
    static std::mutex m;
    return m;
}
// The key holds the address of the opened trash. The stored Reservation shares ownership of that
// object, so the address cannot be reused while its entry exists.
std::map<std::pair<const OpenedTrash*, std::string>, Reservation>& pending()
{
    static std::map<std::pair<const OpenedTrash*, std::string>, Reservation> m;
    return m;
}

// Erasing a missing entry does nothing, so this may also run after closeForExit() has emptied the
// map.
void forget(const Reservation& r)
{
    const std::lock_guard lock(pendingLock());
    pending().erase({r.trash.get(), r.name});
}

// Works through the open info folder, so it reaches the record even if the trash folder has been
// renamed. A failed removal is not reported.
void unlinkRecord(const Reservation& r)
{
    if (r.trash)
        unlinkat(r.trash->info.get(), (r.name + kInfoSuffix).c_str(), 0);
}

// strftime() returns 0 when the text does not fit, which would give an empty string; the longest
// format used here needs 19 characters.
std::string localTime(const char* format)
{
    const time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    char buf[64];
    const size_t n = strftime(buf, sizeof buf, format, &parts);
    return std::string(buf, n);
}

// write() may take only part of the bytes, so the loop continues from what was accepted. A result
// of 0 counts as a failure, since repeating it might never end.
bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Mount points from /proc/self/mountinfo (fifth field, with the kernel's octal escapes undone).
std::vector<std::string> mountPoints()
{
    // If the file cannot be read the list stays empty, and topFolderOf() then answers "/".
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        size_t at = 0;
        // Steps over four fields. In "22 1 8:2 / /home rw" `at` moves through 3, 5 and 9 to 11,
        // the start of "/home". A line with fewer fields is skipped.
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at);
            if (at != std::string::npos)
                ++at;
        }
        if (at == std::string::npos)
            continue;
        const size_t end = line.find(' ', at);
        const std::string raw = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string point;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7') {
                // Three octal digits make one byte: \040 is (0 << 6) | (4 << 3) | 0 = 32, a space.
                point += static_cast<char>(((raw[i + 1] - '0') << 6) | ((raw[i + 2] - '0') << 3) | (raw[i + 3] - '0'));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        if (!point.empty() && point[0] == '/')
            out.push_back(point);
    }
    return out;
}

// The mount point that holds the path (the longest one it lies inside).
std::string topFolderOf(const std::string& path)
{
    // With mounts at /, /mnt and /mnt/usb, a path below /mnt/usb gets that one and not /mnt.
    std::string best = "/";
    for (const std::string& m : mountPoints())
        if (PathText::isInside(path, m) && m.size() > best.size())
            best = m;
    return best;
}

// The user's trash folder at the top of a mount: $topdir/.Trash/$uid when the administrator set up a
// shared .Trash (a real, sticky folder), otherwise $topdir/.Trash-$uid.
std::shared_ptr<const OpenedTrash> topTrashFolder(const std::string& topdir)
{
    const std::string uid = std::to_string(getuid());
    const std::string shared = PathText::appending(topdir, ".Trash");
    struct stat st {};
    // lstat() keeps a symbolic link named .Trash from counting as a folder. If the user's folder
    // inside a shared .Trash cannot be opened, the choice falls to .Trash-$uid.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        if (auto mine = open(PathText::appending(shared, uid)))
            return mine;
    }
    return open(PathText::appending(topdir, ".Trash-" + uid));
}

// Renames without ever replacing an existing item.
int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    // Returns 0 or an errno value, which moveInto() uses to tell a name collision from a final
    // failure.
    if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    // EINVAL comes from a file system without the flag and ENOSYS from a kernel without the call.
    // Other errors are real answers, such as EXDEV, on which moveToTrash() depends.
    if (e != EINVAL && e != ENOSYS)
        return e;
    // File systems without RENAME_NOREPLACE: the name is ours (its info file was made exclusively), so
    // only a foreign program could have put something there; never replace it.
    struct stat st {};
    if (fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        return 0;
    return errno;
}

// The reservation itself; the caller holds the gate shared.
std::optional<Reservation> reserveLocked(const std::shared_ptr<const OpenedTrash>& trash, const std::string& originalPath,
                                         const std::string& pathInInfo, const std::string& stamp,
                                         const std::set<std::string>& taken)
{
    // Read under the gate, so closeForExit() cannot set it between this test and the end of the
    // caller's step.
    if (g_closed) {
        errno = ECANCELED;
        return std::nullopt;
    }
    if (!trash) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string name = originalPath.find('/') == std::string::npos ? originalPath
                                                                         : PathText::lastComponent(originalPath);
    // These name no item that could be placed in files/: they are empty or stand for a folder
    // itself.
    if (name.empty() || name == "/" || name == "." || name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    // Encoding keeps the record to one line per key: a newline in a file name becomes %0A and
    // cannot start a new line. The text does not depend on the candidate, so it is built once.
    const std::string content = "[Trash Info]\nPath=" + encodePath(pathInInfo)
        + "\nDeletionDate=" + localTime("%Y-%m-%dT%H:%M:%S") + "\n";
    for (int n = 0; n < kMaxCandidates; ++n) {
        const std::string candidate = candidateName(name, stamp, n);
        if (taken.count(candidate))
            continue;
        struct stat st {};
        // An item in files/ occupies its name even when it has no record, so both folders must be
        // free of the candidate.
        if (fstatat(trash->files.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const std::string record = candidate + kInfoSuffix;
        // O_EXCL is what claims the name: of two programs trying the same candidate one creates
        // the record, and the other gets EEXIST and moves on.
        UniqueFd fd(openat(trash->info.get(), record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            // Errors such as a full disk would meet the next candidate as well, so the search
            // stops with errno as openat() left it.
            return std::nullopt;
        }
        // The record is what restores the item: a write that failed, even if that only shows when the
        // file is closed, is no reservation.
        bool written = writeAll(fd.get(), content);
        int saved = errno;
        // release() gives up ownership first, so the descriptor is not closed a second time. An
        // earlier write error takes precedence over one from close(), hence `saved`.
        if (close(fd.release()) != 0 && written) {
            written = false;
            saved = errno;
        }
        if (!written) {
            // An incomplete record must not stay, as listFolder() would show it as an entry.
            // unlinkat() may change errno, so it is set afterwards, with EIO when no cause was
            // recorded.
            unlinkat(trash->info.get(), record.c_str(), 0);
            errno = saved ? saved : EIO;
            return std::nullopt;
        }
        Reservation r {trash->path, candidate, PathText::appending(PathText::appending(trash->path, "files"), candidate),
                       PathText::appending(PathText::appending(trash->path, "info"), record), trash};
        const std::lock_guard lock(pendingLock());
        // Entered while the caller still holds the gate, so closeForExit() cannot run between the
        // record's creation and its entry here.
        pending()[{trash.get(), candidate}] = r;
        return r;
    }
    errno = EEXIST;
    return std::nullopt;
}

// Reserves a name, renames onto it, and tries another name when something has appeared there
// meanwhile. The gate is taken anew for each attempt, so closeForExit() may come between two of
// them; the next attempt then ends with ECANCELED.
MoveResult moveInto(const std::shared_ptr<const OpenedTrash>& trash, const OpenedItem& item,
                    const std::string& pathInInfo, const std::string& stamp)
{
    MoveResult result;
    std::set<std::string> taken;
    for (int attempt = 0; attempt < kMaxCandidates; ++attempt) {
        // The record and the rename are one step for the program's end: it waits for both, or neither.
        const std::shared_lock step(gate());
        auto r = reserveLocked(trash, item.name, pathInInfo, stamp, taken);
        if (!r) {
            result.error = errno ? errno : EIO;
            return result;
        }
        // Source and target are open folders plus names, so renaming a folder on either path in
        // the meantime does not redirect the move.
        const int e = renameNoReplace(item.parent.get(), item.name, trash->files.get(), r->name);
        if (e == 0) {
            forget(*r);
            result.ok = true;
            result.trashedPath = r->filesPath;
            result.infoPath = r->infoPath;
            return result;
        }
        // The item did not arrive, so its record would describe nothing and is taken back before a
        // retry or a return.
        forget(*r);
        unlinkRecord(*r);
        // Both errors mean the target name is occupied, ENOTEMPTY by a folder with contents.
        // Another name would not help with the rest.
        if (e != EEXIST && e != ENOTEMPTY) {
            result.error = e;
            return result;
        }
        // Makes the next reservation pass over this name even if it looks free again by then.
        taken.insert(r->name);
    }
    result.error = EEXIST;
    return result;
}

// The first bytes of a name, at most `limit`, never cutting a UTF-8 sequence in two.
std::string shortened(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // moves back: "aé" is three bytes, and with a limit of 2 the result is "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

}  // namespace

std::string homeTrash() { return PathText::appending(Paths::dataHome(), "Trash"); }

// Gives a trash only when the folder itself, files and info could all be opened as real folders of
// ours; otherwise null. With `create`, missing parent folders are made as well.
std::shared_ptr<const OpenedTrash> open(const std::string& trashFolder, bool create)
{
    const std::string path = PathText::standardizing(trashFolder);
    const std::string name = PathText::lastComponent(path);
    if (path.empty() || path[0] != '/' || path == "/" || name == "." || name == "..")
        return nullptr;
    // The way to the parent may pass through links that linkIsTrusted() accepts; the trash folder
    // and its two subfolders may not be links at all.
    const UniqueFd parent = openFolderPath(PathText::deletingLastComponent(path), create);
    if (!parent)
        return nullptr;
    auto trash = std::make_shared<OpenedTrash>();
    trash->path = path;
    trash->folder = openOwnFolderAt(parent.get(), name, create);
    if (trash->folder)
        trash->files = openOwnFolderAt(trash->folder.get(), "files", create);
    if (trash->files)
        trash->info = openOwnFolderAt(trash->folder.get(), "info", create);
    // Each step ran only if the one before it succeeded, so an unset `info` stands for a failure
    // of any of the three.
    if (!trash->info)
        return nullptr;
    return trash;
}

// The descriptors are closed again on return; what remains is the folders on disk.
bool prepare(const std::string& trashFolder) { return open(trashFolder, true) != nullptr; }

std::string timeStamp() { return localTime("%H.%M.%S"); }

// The n-th name to try. For "a.txt" and the stamp "10.20.30", n = 0 gives "a.txt", 1 gives "a
// 10.20.30.txt" and 2 gives "a 10.20.30 2.txt".
std::string candidateName(const std::string& name, const std::string& stamp, int n)
{
    std::string ext = PathText::extension(name);
    std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    std::string tail;
    if (n >= 1)
        tail = " " + stamp;
    if (n >= 2)
        tail += " " + std::to_string(n);
    if (!ext.empty())
        ext = "." + ext;
    if (stem.size() + tail.size() + ext.size() > kMaxTrashName) {
        // Shorten the part before the stamp; an extension that leaves too little room is not kept apart.
        if (tail.size() + ext.size() > kMaxTrashName / 2) {
            // The stem is now the whole name with its extension, cut at the end as needed, and the
            // stamp comes last.
            stem = name;
            ext.clear();
        }
        // The subtraction is unsigned and must not go below zero: either tail and extension
        // together take at most half the limit, or the extension is gone and just the stamp and
        // number count.
        stem = shortened(stem, kMaxTrashName - tail.size() - ext.size());
    }
    return stem + tail + ext;
}

std::string encodePath(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so "é" in UTF-8 becomes %C3%A9. The unsigned type matters: a negative char
    // would give an index outside `hex`.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Undoes encodePath() and accepts lower-case digits too. A percent sign without two hexadecimal
// digits after it is kept as it stands, so "50%" stays "50%".
std::string decodePath(const std::string& text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<Reservation> reserve(const std::shared_ptr<const OpenedTrash>& trash, const std::string& originalPath,
                                   const std::string& pathInInfo, const std::string& stamp,
                                   const std::set<std::string>& taken)
{
    // Held just while the record is made. The caller moves the item outside the gate, and the
    // pending entry lets closeForExit() judge the record if the program ends before the caller
    // settles it.
    const std::shared_lock step(gate());
    return reserveLocked(trash, originalPath, pathInInfo, stamp, taken);
}

std::optional<Reservation> reserve(const std::string& trashFolder, const std::string& originalPath,
                                   const std::string& pathInInfo, const std::string& stamp,
                                   const std::set<std::string>& taken)
{
    // Never makes the trash: a missing folder gives nothing.
    const auto trash = open(trashFolder, false);
    if (!trash)
        return std::nullopt;
    return reserve(trash, originalPath, pathInInfo, stamp, taken);
}

void release(const Reservation& reservation)
{
    // The entry must go before the record. Once the record is unlinked another thread can reserve
    // the same name, and erasing afterwards would remove that thread's entry.
    forget(reservation);
    unlinkRecord(reservation);
}

// The record stays on disk, as it now describes an item in files/.
void arrived(const Reservation& reservation) { forget(reservation); }

// Waits for moves in progress, then blocks new reservations and settles the open ones. A thread
// that already holds the gate must not call it, since it would wait for itself.
void closeForExit()
{
    const std::unique_lock closing(gate());
    g_closed = true;
    const std::lock_guard lock(pendingLock());
    for (const auto& [key, r] : pending()) {
        struct stat st {};
        // A record is kept when its item is already in files/, even though arrived() was not
        // called yet; without an item it is removed.
        if (r.trash && fstatat(r.trash->files.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            unlinkRecord(r);
    }
    pending().clear();
}

// Links are resolved in the parent only. If the item itself is a link, this is the link's path and
// not its target's.
std::string OpenedItem::realPath() const { return PathText::appending(realParent, name); }

std::optional<std::string> realPathOf(int folderFd)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // A descriptor without a path, such as a pipe, reads as text that does not begin with a slash
    // and is turned down.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/')
        return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<OpenedItem> openItem(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    const std::string p = PathText::standardizing(path);
    const std::string name = PathText::lastComponent(p);
    if (p.empty() || p[0] != '/' || p == "/" || name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    OpenedItem item;
    item.path = path;
    item.name = name;
    // Links on the way to the parent are followed here, but the last component is examined with
    // AT_SYMLINK_NOFOLLOW, so trashing a link moves the link and leaves its target.
    item.parent.reset(::open(PathText::deletingLastComponent(p).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!item.parent || fstat(item.parent.get(), &item.parentStat) != 0)
        return std::nullopt;
    if (fstatat(item.parent.get(), name.c_str(), &item.itemStat, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Asked of the open folder, so the path recorded for the item belongs to the folder it is
    // moved out of, even if the path given leads elsewhere by now.
    auto real = realPathOf(item.parent.get());
    if (!real) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    item.realParent = std::move(*real);
    return item;
}

MoveResult moveToTrash(const std::string& path, const std::string& stamp)
{
    auto item = openItem(path);
    if (!item) {
        MoveResult result;
        // Nothing between the failure and this line resets errno; EINVAL stands in if it is zero.
        result.error = errno ? errno : EINVAL;
        return result;
    }
    return moveToTrash(*item, stamp);
}

MoveResult moveToTrash(const OpenedItem& item, const std::string& stamp)
{
    MoveResult result;
    // A home trash that cannot be made (or is a symbolic link) is not replaced by another folder.
    const auto home = open(homeTrash());
    if (!home) {
        result.error = EACCES;
        return result;
    }
    const std::string realPath = item.realPath();
    result = moveInto(home, item, realPath, stamp);
    // Only EXDEV leads to a second try. moveInto() has already taken back the record it wrote in
    // the home trash.
    if (result.ok || result.error != EXDEV)
        return result;

    // Another file system: its own trash folder, with the Path relative to the mount's top folder.
    const std::string topdir = topFolderOf(item.realParent);
    const auto folder = topTrashFolder(topdir);
    if (!folder) {
        result = {};
        // Reports why the home trash did not serve, and not why the mount's own trash could not be
        // opened.
        result.error = EXDEV;
        return result;
    }
    // For /mnt/usb/a/b on the mount /mnt/usb, substr(9) gives "a/b". The root already ends in its
    // slash, so one character is dropped there.
    const std::string relative = topdir == "/" ? realPath.substr(1) : realPath.substr(topdir.size() + 1);
    return moveInto(folder, item, relative, stamp);
}

// The records decide what is listed: an item in files/ without one does not appear, while a record
// without its item appears with `present` false.
std::vector<Entry> listFolder(const std::string& trashFolder, const std::optional<std::string>& topdir)
{
    std::vector<Entry> out;
    const std::string info = PathText::appending(trashFolder, "info");
    const size_t suffix = std::string(kInfoSuffix).size();
    std::vector<std::string> names;
    // An info folder that cannot be read counts as empty. The strict size test skips a file named
    // just ".trashinfo", which would leave an empty name.
    for (const std::string& n : FileIO::listFolder(info).value_or(std::vector<std::string> {}))
        if (n.size() > suffix && n.compare(n.size() - suffix, suffix, kInfoSuffix) == 0)
            names.push_back(n.substr(0, n.size() - suffix));
    for (const std::string& name : names) {
        Entry entry;
        entry.trashFolder = trashFolder;
        entry.name = name;
        entry.filesPath = PathText::appending(PathText::appending(trashFolder, "files"), name);
        struct stat st {};
        // lstat() lets a trashed link count as present even when its target is gone.
        entry.present = lstat(entry.filesPath.c_str(), &st) == 0;
        auto text = FileIO::readFile(PathText::appending(info, name + kInfoSuffix), 64 * 1024);
        // A record that cannot be read still gives an entry, with its original path and deletion
        // date left at their defaults.
        if (text) {
            size_t at = 0;
            while (at < text->size()) {
                size_t end = text->find('\n', at);
                if (end == std::string::npos)
                    end = text->size();
                const std::string line = text->substr(at, end - at);
                // rfind() from position 0 matches at the start of the line only. If a key is
                // repeated, the last line wins.
                if (line.rfind("Path=", 0) == 0) {
                    std::string p = decodePath(line.substr(5));
                    // Reverses the shortening in moveToTrash(): "a/b" under the mount /mnt/usb
                    // becomes /mnt/usb/a/b. Without `topdir` a relative path is kept as written.
                    if (!p.empty() && p[0] != '/' && topdir)
                        p = PathText::appending(*topdir, p);
                    entry.originalPath = p;
                } else if (line.rfind("DeletionDate=", 0) == 0) {
                    entry.deletionDate = line.substr(13);
                }
                at = end + 1;
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<Entry> list()
{
    std::vector<Entry> out = listFolder(homeTrash());
    const std::string uid = std::to_string(getuid());
    // Keeps a folder from being listed twice, since mountinfo may name one mount point on several
    // lines and the home trash is already in `out`.
    std::set<std::string> seen = {homeTrash()};
    for (const std::string& m : mountPoints()) {
        for (const std::string& folder :
             {PathText::appending(PathText::appending(m, ".Trash"), uid), PathText::appending(m, ".Trash-" + uid)}) {
            struct stat st {};
            // Listing makes no folders, and a symbolic link in place of a trash folder is passed
            // over.
            if (seen.count(folder) || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            seen.insert(folder);
            // The mount point goes along because the records in these folders hold paths relative
            // to it.
            auto entries = listFolder(folder, m);
            out.insert(out.end(), entries.begin(), entries.end());
        }
    }
    return out;
}

}  // namespace Trash
