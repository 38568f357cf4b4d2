/*
 * Walks from "/" to a target folder one descriptor at a time, then copies an open file into it
 * under a temporary name and renames that over the final one. openFolder supplies the folder
 * descriptor and openSource the source descriptor that placeFile takes. placeFile does not judge
 * the folder again, so it relies on openFolder having accepted it. Failures come back as text.
 */
#include "platform/RootInstall.h"

#include "platform/Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace RootInstall {

namespace {

std::vector<std::string> components(const std::string& path) { return Text::split(path, '/', false); }

std::string failure(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

// Judges the folder open at `fd`; an error text when it may not hold what root installs.
std::string judge(int fd, const std::string& path, bool stickyAllowed)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return failure("stat", path, errno);
    if (!S_ISDIR(st.st_mode))
        return path + ": not a folder";
    if (!isSafeFolder(st.st_uid, st.st_mode, stickyAllowed))
        return path + ": owned by another user than root or writable by others; nothing installed";
    return {};
}

}  // namespace

// Root-owned 0755 passes in either case, root-owned 01777 only with `stickyAllowed`, and
// root-owned 0777 never. Group write counts like write by others.
bool isSafeFolder(uid_t owner, mode_t mode, bool stickyAllowed)
{
    if (owner != 0)
        return false;
    if ((mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return stickyAllowed && (mode & S_ISVTX);
}

Folder openFolder(const std::string& systemRoot, const std::string& below, bool create)
{
    Folder out;
    const std::vector<std::string> above = components(systemRoot);
    std::vector<std::string> all = above;
    for (std::string& c : components(below))
        all.push_back(std::move(c));

    // `path` only words the messages after this; each lookup is relative to `fd`, the last folder
    // judged.
    std::string path = "/";
    UniqueFd fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        out.error = failure("open", path, errno);
        return out;
    }
    // "/" is above a system root kept elsewhere, and is the system root itself otherwise.
    if (std::string e = judge(fd.get(), path, !above.empty()); !e.empty()) {
        out.error = e;
        return out;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& name = all[i];
        path += (path.size() > 1 ? "/" : "") + name;
        if (name == "." || name == "..") {
            out.error = path + ": not a plain folder name";
            return out;
        }
        // With two components in `above`, indexes 0 and 1 must already exist, and creation can
        // begin at index 2.
        const bool belowRoot = i >= above.size();
        UniqueFd next(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && belowRoot) {
            if (!create) {
                // `error` stays empty and `fd` unset here, so a caller has to look at `missing` to
                // tell this from success.
                out.missing = true;
                return out;
            }
            // EEXIST means the folder appeared after the failed open; the reopened entry is judged
            // below like any other.
            if (mkdirat(fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                out.error = failure("mkdir", path, errno);
                return out;
            }
            next.reset(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            // A link (ELOOP) or a file (ENOTDIR) where a folder belongs is never followed or replaced; below
            // the system root it stands where the installation makes its folder.
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR)
                out.error = (belowRoot ? "mkdir " : "open ") + path + ": exists and is not a folder";
            else
                out.error = failure("open", path, error);
            return out;
        }
        // The sticky allowance ends one step early: with two components above, index 0 may be
        // sticky (1 < 2), but index 1 is the system root itself and gets the strict rule (2 < 2 is
        // false).
        if (std::string e = judge(next.get(), path, i + 1 < above.size()); !e.empty()) {
            out.error = e;
            return out;
        }
        fd = std::move(next);
    }
    out.fd = std::move(fd);
    return out;
}

UniqueFd openSource(const std::string& path, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
    // check then rejects.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = failure("open", path, errno);
        return {};
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return {};
    }
    return fd;
}

std::string placeFile(int folderFd, const std::string& name, int sourceFd, mode_t mode)
{
    const std::string temp = name + ".tidelark-new";
    // A temporary file left by an earlier run: only root can have made it in a folder judged safe.
    unlinkat(folderFd, temp.c_str(), 0);
    UniqueFd out(openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return failure("create", temp, errno);
    // errno arrives as an argument, so it is read before unlinkat can change it.
    auto fail = [&](const std::string& what, int error) {
        unlinkat(folderFd, temp.c_str(), 0);
        return failure(what, temp, error);
    };
    // The source is copied from its start, wherever an earlier read left the shared offset.
    if (lseek(sourceFd, 0, SEEK_SET) < 0)
        return fail("seek", errno);
    char buf[65536];
    while (true) {
        const ssize_t n = read(sourceFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("read", errno);
        if (n == 0)
            break;
        // A write may take less than asked: with n = 65536 and w = 4096, the next pass writes the
        // remaining 61440 bytes.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail("write", errno);
            done += w;
        }
    }
    // Ownership comes before the mode, since changing the owner can clear set-id bits. Until then
    // the file stays 0600.
    if (fchown(out.get(), 0, 0) != 0)
        return fail("chown", errno);
    if (fchmod(out.get(), mode) != 0)
        return fail("chmod", errno);
    // Flushed before the rename, so the final name is not given to data still waiting to reach the
    // disk.
    if (fsync(out.get()) != 0)
        return fail("fsync", errno);
    // Released first so that `out` does not close the descriptor a second time, and closed by hand
    // so that an error is reported.
    if (close(out.release()) != 0)
        return fail("close", errno);
    // Both names are in one folder, so the rename replaces an existing file in one step: a reader
    // opening `name` gets the old file or the complete new one.
    if (renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0)
        return fail("rename", errno);
    return {};
}

}  // namespace RootInstall
