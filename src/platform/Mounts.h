#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Mounted file systems, as the file manager's list of volumes: read from the kernel's mount table of
// this process (/proc/self/mountinfo) and measured with statvfs.
namespace Mounts {

struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;         // the folder of the file system that is mounted ("/" unless a bind mount)
    std::string mountPoint;
    std::string options;      // per-mount options
    std::string fsType;
    std::string source;
    std::string superOptions; // per-file-system options
};

// Parses mountinfo text (escapes such as \040 decoded); malformed lines are left out.
std::vector<Mount> parse(std::string_view mountInfo);

// The mounts a user would browse, in table order: pseudo file systems (proc, sysfs, tmpfs, cgroup, ...)
// and mounts inside the system's own /proc, /sys, /dev and /run (but /run/media) left out, as are
// mounts hidden by a later mount on the same point and second mounts of an already listed file
// system (bind mounts). "/" is always kept.
std::vector<Mount> browsable(const std::vector<Mount>& mounts);

// The mounts of this process; empty when the table cannot be read.
std::vector<Mount> current();

// Space counted as df counts it: the blocks reserved for root are neither used nor available to the user,
// so they are left out of the total too, and used ÷ total is df's Use%.
struct Capacity {
    int64_t total = 0;       // bytes: used + available
    int64_t available = 0;   // bytes an ordinary user may still write
    int64_t used = 0;        // bytes in use
};

// What statvfs says of a file system, in its own units.
struct Blocks {
    uint64_t blocks = 0;        // f_blocks, in fragments
    uint64_t free = 0;          // f_bfree: free, the root reserve included
    uint64_t available = 0;     // f_bavail: free for an ordinary user
    uint64_t fragmentSize = 0;  // f_frsize (f_bsize when 0)
    uint64_t blockSize = 0;     // f_bsize
};

// The capacity those figures describe.
Capacity capacityOf(const Blocks& blocks);

// The capacity of the file system mounted at the path; nothing when it cannot be asked.
std::optional<Capacity> capacity(const std::string& mountPoint);

// The file system's label (from /dev/disk/by-label) when it has one, else the mount point's last
// path component.
std::string volumeName(const Mount& mount);

}  // namespace Mounts
