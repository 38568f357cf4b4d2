#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the system says of one item by path, and the identity of the folders on a way down from a base
// folder, for code that decides from a file's type, owner, permissions or age.
namespace ItemStatus {

enum class Kind { folder, file, symlink, other };

struct Info {
    Kind kind = Kind::other;
    uint32_t owner = 0;
    uint32_t permissions = 0;   // the mode's permission bits (0777 and the special bits)
    int64_t modified = 0;       // nanoseconds since 1970
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The item itself (a final symbolic link is not followed); nothing when it cannot be examined.
std::optional<Info> ofItem(const std::string& path);

// The item a path leads to, symbolic links followed; nothing when it cannot be examined.
std::optional<Info> following(const std::string& path);


// A folder as the kernel knows it.
struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// The folders met going from `base` (opened as given, links followed: the caller's own starting
// point) down through `names`, each a single name opened without following a link, base first.
// Nothing when one of them is missing, not a folder, or a symbolic link.
std::optional<std::vector<FolderId>> folderChain(const std::string& base, const std::vector<std::string>& names);

}  // namespace ItemStatus
