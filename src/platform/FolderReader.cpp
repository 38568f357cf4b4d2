/*
 * Opens folders, reads the status of items and lists entries straight from getdents64. A path too
 * long for one system call is cut by pieces() and walked step by step, each open starting from the
 * folder reached before. openFolder() follows links on the way but not a final one unless a slash
 * ends the path, while openFolderBeneath() refuses links along the whole path through
 * openNoSymlinks(). Failed opens are told through errno, so cleanup must keep it intact. A Listing
 * is pointed at a descriptor with start() and then drained with next().
 */
#include "platform/FolderReader.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace FolderReader {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Intermediate folders only need to be walked through, not read.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

Kind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return Kind::folder;
    if (S_ISREG(mode))
        return Kind::file;
    if (S_ISLNK(mode))
        return Kind::symlink;
    return Kind::other;
}

Kind kindOfType(unsigned char type)
{
    switch (type) {
    case DT_DIR: return Kind::folder;
    case DT_REG: return Kind::file;
    case DT_LNK: return Kind::symlink;
    // Some file systems give no type in their listings; the item's own status then has to be asked
    // to learn it.
    case DT_UNKNOWN: return Kind::unknown;
    default: return Kind::other;
    }
}

void fill(const struct stat& st, Status& out)
{
    out.kind = kindOfMode(st.st_mode);
    out.blocks = static_cast<int64_t>(st.st_blocks);
    out.links = static_cast<uint64_t>(st.st_nlink);
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.mountId = 0;
}

// Splits a relative path into pieces of whole components, each short enough for one call.
std::vector<std::string_view> pieces(std::string_view path)
{
    std::vector<std::string_view> out;
    // PATH_MAX counts the terminating null byte, so a piece may hold one byte less.
    constexpr size_t limit = PATH_MAX - 1;
    while (!path.empty()) {
        // A piece must not begin with a slash, because openat would then ignore its folder
        // descriptor and start at the root.
        while (!path.empty() && path.front() == '/')
            path.remove_prefix(1);
        if (path.empty())
            break;
        if (path.size() <= limit) {
            out.push_back(path);
            break;
        }
        // In a 5000-byte path whose last slash within the limit is at index 4000, the piece is the
        // first 4000 bytes; the rest begins with that slash, which the next round strips.
        size_t cut = path.rfind('/', limit);
        if (cut == std::string_view::npos || cut == 0)
            cut = path.find('/');   // one component too long: let the kernel refuse it
        if (cut == std::string_view::npos)
            cut = path.size();
        out.push_back(path.substr(0, cut));
        path.remove_prefix(cut);
    }
    return out;
}

// Closes `fd` without disturbing errno, for a failure that reports through errno.
void dropKeepingErrno(UniqueFd& fd)
{
    const int saved = errno;
    fd.reset();
    errno = saved;
}

// 0: not tried yet, 1: openat2 works, -1: refused here (old kernel or a filter), use openat per component.
std::atomic<int> g_openat2 {0};

UniqueFd openNoSymlinks(int dirfd, const std::string& piece, int flags)
{
    // Relaxed order is enough: the flag guards no other data, and threads that race here at worst
    // repeat the attempt.
    if (g_openat2.load(std::memory_order_relaxed) >= 0) {
        open_how how {};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, dirfd, piece.c_str(), &how, sizeof how);
        // Any other error, such as ENOENT or ELOOP, is the call's real answer and shows that
        // openat2 is available, so it goes back to the caller without trying the walk below.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            g_openat2.store(1, std::memory_order_relaxed);
            return UniqueFd(static_cast<int>(fd));
        }
        g_openat2.store(-1, std::memory_order_relaxed);
    }
    // One component at a time, none of them followed.
    UniqueFd current;   // none while still at `dirfd`
    size_t start = 0;
    while (start < piece.size()) {
        size_t end = piece.find('/', start);
        if (end == std::string::npos)
            end = piece.size();
        if (end > start) {
            // Trailing slashes do not hide the last name: in a/b/ the b counts as last and gets
            // the caller's flags, while a gets kPassFlags.
            const bool last = piece.find_first_not_of('/', end) == std::string::npos;
            const std::string name = piece.substr(start, end - start);
            // Both flag sets hold O_DIRECTORY, which makes a symbolic link fail here; O_PATH with
            // O_NOFOLLOW alone would open the link itself.
            UniqueFd next(openat(current ? current.get() : dirfd, name.c_str(), (last ? flags : kPassFlags) | O_NOFOLLOW));
            if (!next) {
                dropKeepingErrno(current);
                return {};
            }
            current = std::move(next);
        }
        start = end + 1;
    }
    if (!current)
        errno = ENOENT;
    return current;
}

}  // namespace

UniqueFd openFolderAt(int dirfd, const char* name)
{
    int fd;
    do
        fd = openat(dirfd, name, kFolderFlags);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

UniqueFd openFolder(std::string_view path)
{
    if (path.empty()) {
        errno = ENOENT;
        return {};
    }
    if (path.size() < PATH_MAX)
        return openFolderAt(AT_FDCWD, std::string(path).c_str());
    const bool absolute = path.front() == '/';
    const bool trailingSlash = path.back() == '/';
    const std::vector<std::string_view> parts = pieces(path);
    if (parts.empty())
        return openFolderAt(AT_FDCWD, absolute ? "/" : ".");
    UniqueFd current;   // none while still at the working folder
    if (absolute) {
        // pieces() drops the leading slash, so the walk has to be started at the root explicitly.
        current.reset(open("/", kPassFlags));
        if (!current)
            return {};
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // A trailing "/" makes the kernel follow a final link, as it does for a short path.
        const std::string piece = std::string(parts[i]) + (last && trailingSlash ? "/" : "");
        UniqueFd next(openat(current ? current.get() : AT_FDCWD, piece.c_str(), last ? kFolderFlags : kPassFlags));
        if (!next) {
            dropKeepingErrno(current);
            return {};
        }
        current = std::move(next);
    }
    return current;
}

// A leading slash does not lead to the root: pieces() strips it and the walk still starts at
// dirfd.
UniqueFd openFolderBeneath(int dirfd, std::string_view relativePath)
{
    const std::vector<std::string_view> parts = pieces(relativePath);
    if (parts.empty()) {
        errno = ENOENT;
        return {};
    }
    UniqueFd current;   // none while still at `dirfd`
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        UniqueFd next = openNoSymlinks(current ? current.get() : dirfd, std::string(parts[i]),
                                       last ? kFolderFlags : kPassFlags);
        if (!next) {
            dropKeepingErrno(current);
            return {};
        }
        current = std::move(next);
    }
    return current;
}

// Leaves out unchanged on failure. On success mountId is 0, as fstatat does not tell the mount.
bool statusAt(int dirfd, const char* name, Status& out)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    fill(st, out);
    return true;
}

// Reads errno, so it has to be asked right after the failed call, before another call can change
// it.
bool failedForPermission() { return errno == EACCES; }

bool status(int fd, Status& out)
{
    struct statx st;
    // The empty path makes statx describe the descriptor itself. If it fails, fstat supplies the
    // same fields except the mount.
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_BLOCKS | STATX_MNT_ID, &st) != 0) {
        struct stat plain;
        if (fstat(fd, &plain) != 0)
            return false;
        fill(plain, out);
        out.mountId = 0;
        return true;
    }
    out.kind = kindOfMode(st.stx_mode);
    out.blocks = static_cast<int64_t>(st.stx_blocks);
    out.links = st.stx_nlink;
    // makedev joins the two numbers into the form of st_dev, so devices from statx and fstat can
    // be compared.
    out.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.inode = st.stx_ino;
    // A kernel that does not report the mount leaves this bit out of the mask, and 0 then stands
    // for unknown.
    out.mountId = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
    return true;
}

Listing::Listing(size_t bufferBytes)
    : m_buffer(new char[bufferBytes]), m_capacity(bufferBytes)
{
}

Listing::~Listing() = default;

// Makes the buffer ready for another folder. The descriptor is not rewound, so the listing begins
// at its present position.
void Listing::start(int fd)
{
    m_fd = fd;
    m_length = 0;
    m_position = 0;
    m_failed = false;
    m_ended = false;
}

bool Listing::refill()
{
    ssize_t n;
    do
        n = getdents64(m_fd, m_buffer.get(), m_capacity);
    while (n < 0 && errno == EINTR);
    // Zero is the end of the folder and a negative result an error, which m_failed keeps apart.
    // Either way next() gives nothing more until start() is called again.
    if (n <= 0) {
        m_failed = n < 0;
        m_ended = true;
        return false;
    }
    m_length = static_cast<size_t>(n);
    m_position = 0;
    return true;
}

bool Listing::next(Entry& entry)
{
    while (!m_ended) {
        if (m_position >= m_length && !refill())
            return false;
        const auto* d = reinterpret_cast<const struct dirent64*>(m_buffer.get() + m_position);
        // Records differ in length, so d_reclen leads to the next one. Moving on before the check
        // below keeps a skipped entry from being met again.
        m_position += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        entry.name = name;
        entry.length = std::strlen(name);
        entry.kind = kindOfType(d->d_type);
        entry.inode = d->d_ino;
        return true;
    }
    return false;
}

}  // namespace FolderReader
