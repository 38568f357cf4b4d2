#pragma once

#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// A text file that several processes read and change (the emulated SMC). A change is made whole, by a
// rename, so readers take no lock and always read one version. Writers take turns through a lock file
// beside it, "<file>.lock", that only the file's owner may open: everyone who can read the file itself
// could lock that, and a root service must never stop for a lock another user holds.
namespace SharedFile {

// What the file at a path is, and when it last changed; equal stamps mean the same unchanged file (as
// far as its times can tell).
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;  // nanoseconds since the epoch
    long long changed = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool operator==(const Stamp&) const = default;

    double changedSeconds() const { return static_cast<double>(changed) / 1e9; }
    // Whether the file system keeps times finer than whole seconds (a time with no nanoseconds is
    // taken for one that does not).
    bool fineTimes() const { return changed % 1000000000LL != 0; }
};

struct Opened {
    UniqueFd fd;
    Stamp stamp;  // of the file opened
};

// The regular file at `path`, opened to read without blocking (a FIFO there holds nobody up). None when
// the path names no regular file or it cannot be opened.
std::optional<Opened> openToRead(const std::string& path);

// The writers' turn for the file at `path`, held until the descriptor is closed. The lock file is made
// when missing (mode 0600, given to the file's owner) and refused unless it is a regular file of the
// file's owner that no one else may open. A lock that only this process's own user can hold is waited
// for; one held by the owner on behalf of another user (root writing a user's file) is waited for at
// most `waitSeconds`. None when the turn was not had.
std::optional<UniqueFd> lockForWriting(const std::string& path, double waitSeconds);

// The stamp of the file at the path now, or none.
std::optional<Stamp> stampOf(const std::string& path);

// Seconds since the epoch on the wall clock, the clock file times are written by.
double wallClockNow();

// Appends a line to a log file of this process's own user. The log may lie in a folder others can
// write to: a link at its path, a hard link to another file, a FIFO or a file of someone else's is
// refused, never followed or appended to.
bool appendToOwnLog(const std::string& path, std::string_view line);

}  // namespace SharedFile
