#pragma once

#include "platform/FolderReader.h"

#include <optional>
#include <string>

// What a path names, asked by the path itself (for a walk, FolderReader's statusAt on open folders).
namespace PathStatus {

// The entry at the path, a symbolic link taken as the link; none when there is nothing (or the path is
// empty, or cannot be examined).
std::optional<FolderReader::Status> entry(const std::string& path);

// What the path leads to, following symbolic links; none for a dangling link.
std::optional<FolderReader::Status> target(const std::string& path);

}  // namespace PathStatus
