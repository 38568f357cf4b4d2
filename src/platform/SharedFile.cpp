/*
 * Opens, stamps and locks files that several processes share, and appends to a private log. Each
 * open is followed by fstat on the descriptor, so the checks apply to the file really opened and
 * not to whatever the path names a moment later. A writer calls lockForWriting, makes its change
 * while it holds the returned descriptor, and ends its turn by closing it.
 */
#include "platform/SharedFile.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedFile {

namespace {

Stamp stampFrom(const struct stat& st)
{
    Stamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    // Seconds and nanoseconds are folded into one integer, which keeps full precision: 2 s and 5
    // ns become 2000000005.
    s.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    s.mode = st.st_mode;
    s.owner = st.st_uid;
    s.group = st.st_gid;
    return s;
}

// For deadlines: this clock does not jump when the wall clock is set.
double monotonicNow()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Tries the lock without blocking until the deadline, pausing a little longer each time.
bool lockBefore(int fd, double deadline)
{
    // Pauses run 0.2, 0.4, 0.8 ms and so on up to 10 ms. The lock is tried before the time is
    // checked, so even a wait of 0 gets one try.
    long pauseNs = 200000;
    while (true) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const double left = deadline - monotonicNow();
        if (left <= 0)
            return false;
        // The pause never runs much past the deadline, and the added nanosecond keeps it above
        // zero.
        timespec t {0, std::min(pauseNs, static_cast<long>(left * 1e9) + 1)};
        nanosleep(&t, nullptr);
        pauseNs = std::min(pauseNs * 2, 10000000L);
    }
}

}  // namespace

std::optional<Opened> openToRead(const std::string& path)
{
    Opened o;
    o.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!o.fd || fstat(o.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    o.stamp = stampFrom(st);
    return o;
}

std::optional<UniqueFd> lockForWriting(const std::string& path, double waitSeconds)
{
    const double deadline = monotonicNow() + waitSeconds;
    const auto file = stampOf(path);
    if (!file || !S_ISREG(file->mode))
        return std::nullopt;
    const std::string lockPath = path + ".lock";
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_EXCL tells a lock file made here from one already there: only a new one is handed to the
    // file's owner below.
    UniqueFd fd(::open(lockPath.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (fd) {
        // Made by root for a user's file: the user's own writers must be able to take turns too.
        if (geteuid() != file->owner && fchown(fd.get(), file->owner, file->group) != 0)
            return std::nullopt;
    } else if (errno == EEXIST) {
        fd.reset(::open(lockPath.c_str(), flags));
    }
    // These checks cover both ways of opening. The link count of 1 refuses a hard link to some
    // other file, and the mask 077 refuses a mode such as 0640.
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != file->owner
        || (st.st_mode & 077) != 0)
        return std::nullopt;
    // On this branch waitSeconds plays no part: flock blocks until the turn comes, and is called
    // again when a signal interrupts it.
    if (file->owner == geteuid()) {
        // Only this user's own processes can hold it.
        int r;
        do {
            r = flock(fd.get(), LOCK_EX);
        } while (r != 0 && errno == EINTR);
        if (r != 0)
            return std::nullopt;
    } else if (!lockBefore(fd.get(), deadline)) {
        return std::nullopt;
    }
    return fd;
}

std::optional<Stamp> stampOf(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return stampFrom(st);
}

double wallClockNow()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool appendToOwnLog(const std::string& path, std::string_view line)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       0644));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return false;
    // One write with O_APPEND puts the line at the current end of the file. No newline is added,
    // so the caller brings it; a short write counts as failure though part of the line may be in
    // the log.
    return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace SharedFile
