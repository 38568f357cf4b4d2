#pragma once

#include <optional>
#include <string>
#include <vector>

// Whole-file reads and atomic writes.
namespace FileIO {

// The file's bytes (at most `maxBytes`; a longer file gives nothing), or nothing when unreadable.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 64 * 1024 * 1024);

// The rest of an open descriptor's bytes, read to the end (files in /proc report no size), at most
// `maxBytes`; nothing on a read error or a longer file.
std::optional<std::string> readAll(int fd, size_t maxBytes);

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
