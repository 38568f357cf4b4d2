#pragma once

#include <optional>
#include <string>

// Where things are: the home folder, the system root under which every absolute macOS-style path of
// the system lives, and the freedesktop base folders.
namespace Paths {

// $HOME standardised once (no trailing "/", "//", "." or ".."); the password database when unset.
const std::string& home();

// TIDELARK_SYSROOT standardised once; "/" when unset or empty.
const std::string& systemRoot();

// An absolute system path ("/Applications", "/Library/...") under the system root.
std::string underRoot(const std::string& absolutePath);

// The path with the system root taken off when it lies below it ("<root>/System/x" -> "/System/x");
// otherwise nothing.
std::optional<std::string> strippingRoot(const std::string& path);

// $XDG_CONFIG_HOME / $XDG_DATA_HOME / $XDG_CACHE_HOME when absolute, else their defaults below home.
std::string configHome();
std::string dataHome();
std::string cacheHome();

// The per-user cache folder: the cache home when it is a folder, resolved through symbolic links.
std::optional<std::string> userCacheFolder();

// The per-user temporary folder: $TMPDIR only when it is a folder owned by the user with no access
// for others, resolved through symbolic links.
std::optional<std::string> userTempFolder();

// The path with its symbolic links resolved as far as it exists; the rest appended unchanged.
std::string resolvingSymlinks(const std::string& path);

// The path of the running executable and the folder that holds it.
std::string executablePath();
std::string executableFolder();

}  // namespace Paths
