/*
 * Resolves a bundle identifier to a path in two stages. The first lookup that needs it walks the
 * application folders and indexes each bundle found there by the identifier in its Info.plist. A
 * lookup that misses this index then looks for a desktop entry on disk. The index is filled once
 * per object, so bundles added later are not seen, while desktop entries are checked afresh on
 * each miss.
 */
#include "platform/Text.h"
#include "platform/Workspace.h"

#include "platform/Env.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Unicode.h"

#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> entries(const std::string& folder)
{
    return FileIO::listFolder(folder).value_or(std::vector<std::string> {});
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder; a dangling link does
    // not.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void ApplicationLookup::buildIndex()
{
    // Set even if the scan finds nothing, so a system without bundles is not walked again on each
    // lookup.
    m_built = true;
    const std::vector<std::string> roots = {
        Paths::underRoot("/Applications"),
        Paths::underRoot("/System/Applications"),
        Paths::underRoot("/System/Library/CoreServices"),
        PathText::appending(Paths::home(), "Applications"),
    };
    // Bundles at the top of each folder and one level of plain folders below it (Utilities and the like).
    auto add = [this](const std::string& bundle) {
        auto info = Plist::readFile(PathText::appending(bundle, "Contents/Info.plist"));
        if (!info)
            return;
        // emplace keeps the first bundle stored under an identifier, so the order of `roots` is
        // the priority: a copy in /Applications wins over one in ~/Applications.
        if (auto id = info->string("CFBundleIdentifier"); id && !id->empty())
            m_bundles.emplace(Unicode::lowercased(*id), bundle);
    };
    for (const std::string& root : roots) {
        for (const std::string& name : entries(root)) {
            const std::string path = PathText::appending(root, name);
            if (PathText::extension(name) == "app") {
                add(path);
            } else if (isFolder(path)) {
                for (const std::string& inner : entries(path))
                    if (PathText::extension(inner) == "app")
                        add(PathText::appending(path, inner));
            }
        }
    }
}

std::optional<std::string> ApplicationLookup::urlForApplication(const std::string& bundleIdentifier)
{
    // The identifier becomes a file name below, so a slash would point the path into another
    // folder.
    if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos)
        return std::nullopt;
    if (!m_built)
        buildIndex();
    const auto it = m_bundles.find(Unicode::lowercased(bundleIdentifier));
    if (it != m_bundles.end())
        return it->second;

    // The user's own data folder comes first, so its entry wins over a system-wide one.
    std::vector<std::string> folders = {PathText::appending(Paths::dataHome(), "applications")};
    // Only absolute entries count. An empty one would be skipped too, because dir[0] of an empty
    // std::string is the null character.
    for (const std::string& dir : Text::split(Env::nonEmpty("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"), ':', false))
        if (dir[0] == '/')
            folders.push_back(PathText::appending(dir, "applications"));
    for (const std::string& folder : folders) {
        const std::string desktop = PathText::appending(folder, bundleIdentifier + ".desktop");
        struct stat st {};
        if (stat(desktop.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return desktop;
    }
    return std::nullopt;
}
