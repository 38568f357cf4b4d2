/*
 * Reads files under a size limit, replaces a file in one step, lists folders and probes paths.
 * KeptFile holds a descriptor and a buffer between readings: read() and readHead() both go through
 * readFrom(), which tries the open descriptor with readOpen() and, if that gives nothing, opens
 * the path once more. The readers and listings report failure as an empty optional, so an empty
 * file or folder stays distinct from an unreadable one.
 */
#include "platform/FileIO.h"

#include <algorithm>
#include <dirent.h>

#include "platform/OpenDir.h"
#include "platform/PathText.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace FileIO {

std::optional<std::string> readAll(int fd, size_t maxBytes)
{
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        // Checked after the append, so a chunk beyond the limit may be held for a moment; exactly
        // maxBytes is still accepted.
        if (out.size() > maxBytes)
            return std::nullopt;
    }
    return out;
}

KeptFile::KeptFile(std::string path, size_t maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

// Leaves -1 in the source, so that its destructor does not close the descriptor now held here.
KeptFile::KeptFile(KeptFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_maxBytes(other.m_maxBytes), m_fd(std::exchange(other.m_fd, -1)),
      m_kernelFile(other.m_kernelFile), m_buffer(std::move(other.m_buffer))
{
}

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep its number as if it
    // were open.
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_path = std::move(other.m_path);
        m_maxBytes = other.m_maxBytes;
        m_fd = std::exchange(other.m_fd, -1);
        m_kernelFile = other.m_kernelFile;
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

KeptFile::~KeptFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::optional<std::string_view> KeptFile::readOpen(size_t limit, bool whole)
{
    struct stat st {};
    // With no link left, the file was deleted or replaced by a rename, and the descriptor would go
    // on showing the old contents. Giving nothing makes readFrom() open the path again.
    if (!m_kernelFile && (fstat(m_fd, &st) != 0 || st.st_nlink == 0))
        return std::nullopt;
    // From the start again: a /proc or /sys file makes its text afresh for a read at offset 0.
    if (whole)
        return readFromStart(m_fd, m_buffer, limit);
    // The buffer is not shrunk for a smaller limit; the view returned covers just the bytes read
    // now, not leftovers of a longer reading.
    if (m_buffer.size() < limit)
        m_buffer.resize(limit);
    size_t done = 0;
    while (done < limit) {
        const ssize_t n = pread(m_fd, m_buffer.data() + done, limit - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return std::string_view(m_buffer.data(), done);
}

std::optional<std::string_view> KeptFile::read() { return readFrom(m_maxBytes, true); }

std::optional<std::string_view> KeptFile::readHead(size_t bytes) { return readFrom(bytes, false); }

std::optional<std::string_view> KeptFile::readFrom(size_t limit, bool whole)
{
    if (m_fd >= 0) {
        if (auto text = readOpen(limit, whole))
            return text;
        close(std::exchange(m_fd, -1));
    }
    m_fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return std::nullopt;
    struct statfs fs {};
    // Asked again at each open, as the path may lead to another file system by then. If fstatfs
    // fails, the link check stays on.
    m_kernelFile = fstatfs(m_fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
    auto text = readOpen(limit, whole);
    if (!text)
        close(std::exchange(m_fd, -1));
    return text;
}

std::optional<std::string> readFile(const std::string& path, size_t maxBytes)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return readAll(fd.get(), maxBytes);
}

// Takes the whole file in one pread. When the buffer comes back full, it is enlarged and the file
// read from offset 0 again, so the text is not pieced together from two states of a changing file.
std::optional<std::string_view> readFromStart(int fd, std::string& buffer, size_t maxBytes)
{
    if (buffer.size() < 4096)
        buffer.resize(4096);
    while (true) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // A read that leaves room in the buffer reached the end.
        if (static_cast<size_t>(n) < buffer.size()) {
            if (static_cast<size_t>(n) > maxBytes)
                return std::nullopt;
            return std::string_view(buffer.data(), static_cast<size_t>(n));
        }
        if (buffer.size() > maxBytes)
            return std::nullopt;
        // The extra byte tells a file of exactly maxBytes from a longer one. With a limit of
        // 1048576 the buffer doubles from 4096 to 1048576, then grows to 1048577, where a file of
        // the full length leaves one byte free.
        buffer.resize(std::min(buffer.size() * 2, maxBytes + 1));
    }
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    const std::string folder = PathText::deletingLastComponent(path);
    std::string tmpl = PathText::appending(folder.empty() ? "." : folder, "." + PathText::lastComponent(path) + ".XXXXXX");
    UniqueFd file(mkostemp(tmpl.data(), O_CLOEXEC));
    if (!file)
        return false;
    const int fd = file.get();
    // mkostemp creates the file with mode 0600; fchmod then sets the wanted bits exactly, without
    // the umask.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // partly written file.
    ok = ok && fsync(fd) == 0;
    // The close is checked: some file systems report a failed write only there.
    ok = (close(file.release()) == 0) && ok;
    if (ok && rename(tmpl.c_str(), path.c_str()) == 0)
        return true;
    unlink(tmpl.c_str());
    return false;
}

// Climbs by recursion to an ancestor that exists, then creates the folders on the way back. For
// /a/b/c with just /a present, b is made first and then c. The umask applies to the mode.
bool makeDirectories(const std::string& path, unsigned mode)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = PathText::deletingLastComponent(path);
    if (!parent.empty() && parent != path && !makeDirectories(parent, mode))
        return false;
    // EEXIST can mean that another process was quicker, so stat decides whether the thing there is
    // a folder.
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

namespace {

// The names of an open listing but "." and "..", in byte order.
std::vector<std::string> sortedNames(DIR* dir)
{
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> listFolder(const std::string& path)
{
    const OpenDir dir(opendir(path.c_str()));
    if (!dir)
        return std::nullopt;
    return sortedNames(dir.get());
}

std::optional<std::vector<std::string>> listFolder(int folderFd)
{
    // The listing owns a descriptor of its own, so the caller's stays open and at its place.
    UniqueFd own(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own)
        return std::nullopt;
    const OpenDir dir(fdopendir(own.get()));
    if (!dir)
        return std::nullopt;
    // After a successful fdopendir the stream closes the descriptor, so own has to give it up or
    // it would be closed twice.
    own.release();
    return sortedNames(dir.get());
}

bool canOpenForReading(const std::string& path)
{
    return UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)).valid();
}

bool canListFolder(const std::string& path)
{
    return OpenDir(opendir(path.c_str())) != nullptr;
}

bool mayExist(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a final link, so one whose target is missing still counts as there.
    if (lstat(path.c_str(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

bool isImmutable(const std::string& path)
{
    struct statx stx {};
    if (path.empty() || statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0)
        return false;
    // The mask tells whether the file system reports this attribute at all; without that bit the
    // value means nothing.
    return (stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (stx.stx_attributes & STATX_ATTR_IMMUTABLE);
}

}  // namespace FileIO
