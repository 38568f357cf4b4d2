#pragma once

#include <cstdint>
#include <optional>

// Where an object lies among the mounted file systems, asked of open descriptors. A bind mount of a folder
// of the same file system keeps its device number, so only the mount itself tells the two apart: both are
// compared, and the kernel's own mark of a mount's root too.
namespace TreeMounts {

struct Place {
    uint64_t device = 0;
    uint64_t mountId = 0;    // 0 when the kernel does not say (before Linux 5.8)
    bool mountRoot = false;  // the object is the root of a mount
};

// The place of `name` in the open folder `dirfd` (a symbolic link as the link itself), or of the
// descriptor `dirfd` itself when `name` is empty. Nothing, with errno set, when it cannot be examined.
std::optional<Place> placeOf(int dirfd, const char* name);

// Whether the object at `inner`, found inside a folder at `outer`, lies on the folder's mount. Without
// mount IDs only the devices and the mount-root mark are compared.
bool sameMount(const Place& outer, const Place& inner);

enum class Search {
    none,       // the whole tree lies on the folder's own mount
    found,      // something in it is the root of another mount
    incomplete  // a folder could not be listed or examined, or the tree is deeper than asked
};

// Searches the tree below the open folder `folderFd` (an O_PATH descriptor will do) for a mount point,
// never entering one. At most `maxDepth` levels of folders are entered.
Search mountInside(int folderFd, int maxDepth);

}  // namespace TreeMounts
