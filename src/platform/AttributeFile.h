#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small files a kernel driver exports (sysfs attribute files: the hardware monitors, the applesmc
// driver), read and written relative to their folder's descriptor. Anyone who can write a fixture or a
// mounted folder can put a FIFO or a link where an attribute is expected: each file is opened without
// blocking and without following a link at its end, only a regular file is used, and no read takes more
// than a page.
namespace AttributeFile {

// A page: the most a sysfs attribute holds.
inline constexpr size_t kMaxBytes = 4096;

// The folder, opened to read its files (a link to it is followed: /sys/class/hwmon lists links), or
// none when it is not a folder.
UniqueFd openFolder(const std::string& path);
UniqueFd openFolderAt(int folderFd, const std::string& name);

// The names in the folder (without "." and ".."), in byte order.
std::optional<std::vector<std::string>> list(int folderFd);

// True when the folder holds a regular file of that name (a link is not followed).
bool isFile(int folderFd, const std::string& name);

// The file's bytes, at most `maxBytes` (a longer file gives none); none when it is not a regular file or
// cannot be read now.
std::optional<std::string> read(int folderFd, const std::string& name, size_t maxBytes = kMaxBytes);

// The file's text without the line feeds and NULs the kernel ends it with.
std::optional<std::string> readText(int folderFd, const std::string& name);

// A whole decimal number within the bounds (trailing white space allowed), or none.
std::optional<long long> readNumber(int folderFd, const std::string& name, long long low, long long high);

// Replaces the contents of an existing regular file with `text` in one write. False when the file is not
// there, is no regular file, or the write (or the close, where some drivers report it) failed.
bool write(int folderFd, const std::string& name, std::string_view text);

}  // namespace AttributeFile
