#pragma once

#include <cstdint>
#include <string>

// What a file or folder occupies on disk.
namespace FileSize {

// Allocated bytes of the file, or of the folder and everything below it (hidden entries and package
// contents included, each folder on the way adding its own blocks); 0 for a symbolic link, which is
// never followed, and 0 when nothing can be measured. Unreadable sub-folders are skipped. Walks the
// whole tree: never call it on the main thread.
int64_t of(const std::string& path);

}  // namespace FileSize

// True when lstat succeeds: a symbolic link whose target is missing exists.
bool pathExists(const std::string& path);

// True when the path names a folder, following symbolic links.
bool isDirectory(const std::string& path);
