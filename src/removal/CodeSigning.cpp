#include "removal/CodeSigning.h"

#include "platform/MachO.h"
#include "platform/PathText.h"
#include "platform/Plist.h"
#include "ui/FileSize.h"

namespace CodeSigning {

std::optional<std::string> mainExecutable(const std::string& url)
{
    if (!isDirectory(url))
        return url;
    // As the system's bundle code does: CFBundleExecutable, else the bundle's own name.
    std::string executable = PathText::deletingExtension(url);
    if (auto info = Plist::readFile(PathText::appending(url, "Contents/Info.plist"), 8 * 1024 * 1024)) {
        if (auto named = info->string("CFBundleExecutable"); named && !named->empty())
            executable = *named;
    }
    // A name that would lead out of Contents/MacOS is not an executable of this bundle.
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." || executable == "..")
        return std::nullopt;
    return PathText::appending(PathText::appending(url, "Contents/MacOS"), executable);
}

std::optional<std::string> teamID(const std::string& url)
{
    const auto executable = mainExecutable(url);
    if (!executable)
        return std::nullopt;
    return MachO::teamIdentifierOfFile(*executable);
}

}  // namespace CodeSigning
