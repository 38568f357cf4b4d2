#pragma once

#include "platform/UniqueFd.h"

#include <string>
#include <sys/types.h>

// Placing files into system folders with root's rights. A folder that another user can write lets that
// user swap what root writes there (or the folder itself for a link) between a check and a write, so every
// folder on the way is opened from "/" down without following links, judged on its descriptor, and the
// file is written and moved into place relative to that descriptor: no path is looked up twice.
namespace RootInstall {

struct Folder {
    UniqueFd fd;         // the folder, when it exists and was judged safe
    bool missing = false;  // (not creating) a folder on the way does not exist yet, and all above it are safe
    std::string error;   // why not, naming the path; empty on success
};

// Opens `below` (an absolute path such as "/Library/LaunchDaemons") under `systemRoot` (absolute; "/" on
// a real system), one component at a time with O_NOFOLLOW|O_DIRECTORY. Every folder from the system root
// down must be a real folder owned by root that neither its group nor others can write. Above the system
// root (a system root kept in a temporary folder) a folder may also be writable by others when it is
// sticky, since they can then neither rename nor remove root's entry in it. With `create`, missing folders
// below the system root are made (0755, root's) on the way; without it, walking stops at the first missing
// one and says so in `missing`.
Folder openFolder(const std::string& systemRoot, const std::string& below, bool create);

// Whether a folder with this owner and mode may hold what root installs (`sticky`: the rule above the
// system root).
bool isSafeFolder(uid_t owner, mode_t mode, bool stickyAllowed);

// Writes everything `sourceFd` holds into `name` in the folder: a temporary name beside it made with
// O_EXCL|O_NOFOLLOW, given to root:root with `mode` on its descriptor, flushed, then renamed over `name`.
// Nothing is left behind on failure. Returns an error text, empty on success.
std::string placeFile(int folderFd, const std::string& name, int sourceFd, mode_t mode);

// Opens a source file to copy: a regular file, not through a link in its last component. Sets `error`.
UniqueFd openSource(const std::string& path, std::string& error);

}  // namespace RootInstall
