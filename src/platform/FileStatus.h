#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

// What the removal asks of one object before it acts: whether it is there, and which object it is
// (device and inode), asked of a path or of an open descriptor.
namespace FileStatus {

struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    bool folder = false;
    bool symlink = false;

    bool sameObject(const Identity& other) const { return device == other.device && inode == other.inode; }
};

// The outcome of a look-up: the object, or the errno of the failure (ENOENT and ENOTDIR: surely absent;
// EACCES: a folder on the way may not be searched, so nothing is known).
struct Lookup {
    std::optional<Identity> identity;
    int error = 0;

    bool absent() const { return !identity && (error == ENOENT || error == ENOTDIR); }
};

// The object at the path itself: a final symbolic link as the link.
Lookup item(const std::string& path);

// The object the path leads to, symbolic links followed.
Lookup following(const std::string& path);

// The object an open descriptor (an O_PATH one will do) refers to.
Lookup descriptor(int fd);

// Whether this process may run the file at the path / create and remove entries in the folder.
bool isExecutable(const std::string& path);
bool mayChangeFolder(const std::string& folder);


}  // namespace FileStatus
