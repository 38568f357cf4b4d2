#pragma once

#include <cstdint>
#include <string>

// What a file or folder occupies on disk.
namespace FileSize {

// The size of an item whose walk the system cut short (no descriptor or memory left): not a number to
// show or add up.
constexpr int64_t unknown = -1;

// Allocated bytes of the file, or of the folder and everything below it at any depth (hidden entries
// and package contents included, each folder on the way adding its own blocks); 0 for a symbolic link,
// which is never followed, and 0 when nothing can be measured. Unreadable sub-folders are skipped.
// `unknown` when the walk could not finish for want of descriptors or memory, never a smaller sum.
// Walks the whole tree: never call it on the main thread.
int64_t of(const std::string& path);

}  // namespace FileSize

// True when lstat succeeds: a symbolic link whose target is missing exists.
bool pathExists(const std::string& path);

// True when the path names a folder, following symbolic links.
bool isDirectory(const std::string& path);
