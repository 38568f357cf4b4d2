/*
 * Asks the kernel about a path or descriptor with lstat, stat or fstat, and lets one helper turn
 * the outcome into a Lookup holding either an identity or an error.
 */
#include "platform/FileStatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileStatus {

namespace {

Lookup lookup(int result, const struct stat& st)
{
    Lookup out;
    if (result != 0) {
        // Callers clear errno first; EIO fills in when none was set, so a failed look-up never
        // carries error 0.
        out.error = errno ? errno : EIO;
        return out;
    }
    out.identity = Identity {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<uint64_t>(st.st_nlink), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
    return out;
}

}  // namespace

Lookup item(const std::string& path)
{
    struct stat st {};
    errno = 0;
    return lookup(path.empty() ? (errno = ENOENT, -1) : lstat(path.c_str(), &st), st);
}

Lookup following(const std::string& path)
{
    struct stat st {};
    errno = 0;
    return lookup(path.empty() ? (errno = ENOENT, -1) : stat(path.c_str(), &st), st);
}

Lookup descriptor(int fd)
{
    struct stat st {};
    errno = 0;
    return lookup(fstat(fd, &st), st);
}

// access judges by the real user and group, not the effective ones.
bool isExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

bool mayChangeFolder(const std::string& folder) { return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0; }

}  // namespace FileStatus
