#pragma once

#include <optional>
#include <string>

// The running program's bundle: the X.app folder when the executable lies in X.app/Contents/MacOS/,
// otherwise the folder that holds the executable.
namespace MainBundle {

const std::string& path();

// CFBundleIdentifier of the bundle's Contents/Info.plist, when there is one.
const std::optional<std::string>& identifier();

}  // namespace MainBundle
