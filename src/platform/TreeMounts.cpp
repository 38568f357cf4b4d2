/*
 * Walks a folder tree through open descriptors and tells whether another mount begins somewhere in
 * it. mountInside() records the starting folder's place and hands it to the recursive search(),
 * which asks placeOf() about each entry and compares the answer with that same starting place
 * through sameMount().
 */
#include "platform/TreeMounts.h"

#include "platform/OpenDir.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace TreeMounts {

namespace {

Search search(int folderFd, const Place& top, int depth)
{
    // With a limit of 1 the top folder is listed, but a subfolder in it, even an empty one,
    // reaches this with depth 0 and makes the result incomplete.
    if (depth <= 0)
        return Search::incomplete;
    // An O_PATH descriptor cannot be read, so the folder is opened again through "." for listing.
    UniqueFd listing(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const OpenDir dir(listing ? fdopendir(listing.get()) : nullptr);
    if (!dir)
        return Search::incomplete;
    listing.release();  // the listing owns it now
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // start at 0.
    errno = 0;
    while (const dirent* e = readdir(dir.get())) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    if (errno != 0)
        return Search::incomplete;
    const int dirFd = dirfd(dir.get());
    Search result = Search::none;
    for (const std::string& n : names) {
        struct stat st {};
        const auto place = placeOf(dirFd, n.c_str());
        if (!place || fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile
            // The loop goes on after a failure, since a mount found in a later entry outranks
            // incomplete.
            result = Search::incomplete;
            continue;
        }
        // Tested before the entry is opened, so a mount is reported without being entered; a file
        // mounted over a file counts too.
        if (!sameMount(top, *place))
            return Search::found;
        if (!S_ISDIR(st.st_mode))
            continue;
        const UniqueFd child(openat(dirFd, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            result = Search::incomplete;
            continue;
        }
        const Search below = search(child.get(), top, depth - 1);
        if (below == Search::found)
            return below;
        if (below == Search::incomplete)
            result = below;
    }
    return result;
}

}  // namespace

std::optional<Place> placeOf(int dirfd, const char* name)
{
    const bool self = name == nullptr || name[0] == '\0';
    struct statx st {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
    if (statx(dirfd, self ? "" : name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    Place place;
    place.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    // An ID the kernel did not fill in becomes 0, which sameMount() takes as unknown.
    place.mountId = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
    place.mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return place;
}

bool sameMount(const Place& outer, const Place& inner)
{
    if (inner.mountRoot || inner.device != outer.device)
        return false;
    // With equal devices, IDs 30 and 45 mean different mounts, while 30 and 0 pass as the same.
    return outer.mountId == 0 || inner.mountId == 0 || outer.mountId == inner.mountId;
}

Search mountInside(int folderFd, int maxDepth)
{
    const auto top = placeOf(folderFd, "");
    if (!top)
        return Search::incomplete;
    // The folder may itself be a mount's root: what lies inside is compared with the folder's own mount.
    Place own = *top;
    own.mountRoot = false;
    return search(folderFd, own, maxDepth);
}

}  // namespace TreeMounts
