#pragma once

#include <optional>
#include <string>

// The static code signature of a bundle or executable.
namespace CodeSigning {

// The team identifier of the code signature: for a bundle, that of its main executable
// (Contents/MacOS/<CFBundleExecutable>); for a file, its own. Nothing when unsigned or unreadable.
std::optional<std::string> teamID(const std::string& url);

// The main executable of a bundle, or the path itself when it is not a folder.
std::optional<std::string> mainExecutable(const std::string& url);

}  // namespace CodeSigning
