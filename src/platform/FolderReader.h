#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Whole-tree walks without a change of working folder: folders opened relative to an open folder, never
// through a symbolic link, their entries read many at a time straight from the kernel with names kept as
// the raw bytes they are on disk, and entries examined without following links.
namespace FolderReader {

enum class Kind : uint8_t { unknown, folder, file, symlink, other };

// What a walk needs to know of one entry.
struct Status {
    Kind kind = Kind::unknown;
    int64_t blocks = 0;   // allocated 512-byte blocks
    uint64_t links = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t mountId = 0;   // the mount it belongs to; 0 when unknown (only status(fd) asks for it)
};

// Opens the folder `name` (one component) of the open folder `dirfd`; a symbolic link is not followed.
// The descriptor, or none with errno set.
UniqueFd openFolderAt(int dirfd, const char* name);

// Opens a folder by a path of any length: intermediate symbolic links are followed as the kernel would,
// the last component never. A path longer than the kernel takes in one call is opened piece by piece,
// each piece relative to the folder before it.
UniqueFd openFolder(std::string_view path);

// Opens the folder at `relativePath` below the open folder `dirfd`, of any length, refusing a symbolic
// link anywhere on the way (so a folder swapped for a link during a walk cannot lead elsewhere).
UniqueFd openFolderBeneath(int dirfd, std::string_view relativePath);

// The status of `name` in the open folder `dirfd`, or of the open descriptor `fd`; false when unknown,
// with errno set (EACCES from statusAt: the folder may be listed but not searched).
bool statusAt(int dirfd, const char* name, Status& out);
bool status(int fd, Status& out);

// True when the last of the calls above to fail on this thread failed for want of permission (a folder
// that may be listed but not searched, or one that may not be opened).
bool failedForPermission();

struct Entry {
    const char* name = nullptr;   // NUL-terminated, valid until the next call of next()
    size_t length = 0;
    Kind kind = Kind::unknown;    // from the listing itself; unknown when the file system does not say
    uint64_t inode = 0;           // from the listing; a mount point's differs from its status
};

// Reads the entries of one open folder at a time. One reader per thread; its buffer is reused.
class Listing {
public:
    explicit Listing(size_t bufferBytes = 32 * 1024);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Starts on the open folder `fd` (not owned, not closed).
    void start(int fd);

    // The next entry ("." and ".." left out); false at the end or when reading failed.
    bool next(Entry& entry);

    // True when the listing ended on a read error rather than at the end of the folder.
    bool failed() const { return m_failed; }

private:
    bool refill();

    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
    size_t m_position = 0;
    int m_fd = -1;
    bool m_failed = false;
    bool m_ended = true;
};

}  // namespace FolderReader
