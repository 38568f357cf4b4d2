#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reads the team identifier of a Mach-O executable's embedded code signature: fat or thin binary,
// its LC_CODE_SIGNATURE load command, the signature's SuperBlob and the CodeDirectory (version 0x20200
// or later carries the team offset). Every offset is checked against the bytes that exist; anything
// malformed or truncated gives nothing.
namespace MachO {

// Reads `length` bytes at `offset` of the file; nothing (or fewer bytes) when they do not exist.
using ByteSource = std::function<std::optional<std::string>(uint64_t offset, uint64_t length)>;

std::optional<std::string> teamIdentifier(const ByteSource& read, uint64_t fileSize);

// The same on bytes in memory.
std::optional<std::string> teamIdentifier(std::string_view bytes);

// The same on a file; nothing when it cannot be opened or is not a signed Mach-O.
std::optional<std::string> teamIdentifierOfFile(const std::string& path);

}  // namespace MachO
