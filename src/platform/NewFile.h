#pragma once

#include <optional>
#include <string>

// A new file written by the program at a path the user gave (a screenshot).
namespace NewFile {

// Why a new file could not be written at the path, or nothing: its folder must exist and take a new
// file, and the path must not name a folder. ("it is a folder", "no such folder", "the folder cannot be
// written".)
std::optional<std::string> problem(const std::string& path);

// Writes the bytes through a temporary file renamed into place; the system's reason when that failed.
std::optional<std::string> write(const std::string& path, const std::string& bytes, unsigned mode);

}  // namespace NewFile
