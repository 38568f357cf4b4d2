#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whole-file reads and atomic writes.
namespace FileIO {

// The file's bytes (at most `maxBytes`; a longer file gives nothing), or nothing when unreadable.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 64 * 1024 * 1024);

// The rest of an open descriptor's bytes, read to the end (files in /proc report no size), at most
// `maxBytes`; nothing on a read error or a longer file.
std::optional<std::string> readAll(int fd, size_t maxBytes);

// A small file read again and again through one descriptor, from its start each time: the kernel's
// counters in /proc and /sys are made afresh by every read from the beginning, so a reader that asks
// every few seconds need not look the path up and open it each time. The file is opened again when a
// read fails or the file read was removed or replaced since (its last link is gone). The text read
// stays in a buffer of the reader's own, so a reading allocates nothing once the buffer has grown.
class KeptFile {
public:
    explicit KeptFile(std::string path, size_t maxBytes = 1 << 20);
    KeptFile(KeptFile&&) noexcept;
    KeptFile& operator=(KeptFile&&) noexcept;
    ~KeptFile();

    // The file's bytes now, or nothing when it cannot be opened or read (or is longer than maxBytes).
    // The view lasts until the next read through this reader.
    std::optional<std::string_view> read();
    // Only the first `bytes` bytes (fewer when the file is shorter): for a file whose head is enough.
    std::optional<std::string_view> readHead(size_t bytes);
    const std::string& path() const { return m_path; }

private:
    // Up to `limit` bytes (`whole`: the whole file, nothing when it is longer than `limit`).
    std::optional<std::string_view> readFrom(size_t limit, bool whole);
    std::optional<std::string_view> readOpen(size_t limit, bool whole);

    std::string m_path;
    size_t m_maxBytes;
    int m_fd = -1;
    // A file of the kernel's (in /proc or /sys) is never replaced under its name: one that goes away
    // fails its next read, so it needs no look at its links before each read.
    bool m_kernelFile = false;
    std::string m_buffer;
};

// The whole of an open file from its start, read with pread into `buffer` (grown as needed): a /proc
// file that fits comes in one call, and the descriptor's position is left alone. Nothing when the file
// cannot be read or is longer than `maxBytes`. The view lives as long as the buffer is left as it is.
std::optional<std::string_view> readFromStart(int fd, std::string& buffer, size_t maxBytes = 1 << 20);

// Writes through a temporary file in the same folder, fsync and rename. False on failure (the old file
// is left as it was).
bool writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Entry names of a folder (without "." and ".."), in byte order so that results never depend on the
// file system's order; nothing when it cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::string& path);
// The same for an open folder; the caller's descriptor stays open and at its place.
std::optional<std::vector<std::string>> listFolder(int folderFd);

// Creates the folder and its missing parents. True when it exists afterwards.
bool makeDirectories(const std::string& path, unsigned mode = 0755);

// Probes that ask the system now, for access that may change while the program runs (privacy rules,
// permissions). The open or listing itself is the test; nothing is read.
bool canOpenForReading(const std::string& path);
bool canListFolder(const std::string& path);

// False only when the item is surely absent; a folder on the way that may not be searched says nothing
// about the item, so it counts as there.
bool mayExist(const std::string& path);

// True when the item itself (a link is not followed) carries the immutable attribute (chattr +i), which
// even root must clear before changing it. False when it cannot be examined.
bool isImmutable(const std::string& path);

}  // namespace FileIO
