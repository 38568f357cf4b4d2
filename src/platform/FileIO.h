#pragma once

#include <optional>
#include <string>

// Whole-file reads and atomic writes.
namespace FileIO {

// The file's bytes (at most `maxBytes`; a longer file gives nothing), or nothing when unreadable.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 64 * 1024 * 1024);

// Writes through a temporary file in the same folder, fsync and rename. False on failure (the old file
// is left as it was).
bool writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Creates the folder and its missing parents. True when it exists afterwards.
bool makeDirectories(const std::string& path, unsigned mode = 0755);

}  // namespace FileIO
