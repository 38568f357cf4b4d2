/*
 * Finds the folder the program runs from and its bundle identifier, both worked out on first use
 * and then kept for the life of the process. identifier() builds on path(), so the property list
 * is looked for only when that path ends in ".app".
 */
#include "platform/MainBundle.h"

#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace MainBundle {

const std::string& path()
{
    static const std::string value = [] {
        const std::string folder = Paths::executableFolder();
        // For /opt/X.app/Contents/MacOS the two removals give /opt/X.app; a folder merely called
        // MacOS elsewhere falls through and is returned itself.
        if (PathText::lastComponent(folder) == "MacOS") {
            const std::string contents = PathText::deletingLastComponent(folder);
            const std::string bundle = PathText::deletingLastComponent(contents);
            if (PathText::lastComponent(contents) == "Contents" && PathText::extension(bundle) == "app")
                return bundle;
        }
        return folder;
    }();
    return value;
}

const std::optional<std::string>& identifier()
{
    static const std::optional<std::string> value = []() -> std::optional<std::string> {
        if (PathText::extension(path()) != "app")
            return std::nullopt;
        auto info = Plist::readFile(PathText::appending(path(), "Contents/Info.plist"));
        if (!info)
            return std::nullopt;
        auto id = info->string("CFBundleIdentifier");
        if (!id || id->empty())
            return std::nullopt;
        return id;
    }();
    return value;
}

}  // namespace MainBundle
