/*
 * Finds application bundles on disk and turns each into an InstalledApp, reading its names,
 * identifier and version from Info.plist. A scan walks both search roots with one shared set of
 * resolved paths, builds an entry for each new bundle and sorts the result by name. Separately,
 * the identifiers of components embedded in a bundle are collected, limited to those that share
 * the first two parts of the application's own identifier. Unreadable folders and property lists
 * count as empty, so one damaged bundle does not stop a scan.
 */
#include "removal/AppCatalog.h"

#include "platform/Text.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/Unicode.h"
#include "ui/FileSize.h"

#include <algorithm>
#include <array>
#include <set>

namespace AppCatalog {

namespace {

constexpr size_t kMaxInfoPlistBytes = 8 * 1024 * 1024;

// Entry names of a folder in byte order, so results do not depend on the file system's order; nothing
// when it cannot be listed. Names that are not valid UTF-8 are skipped, like every scan does.
std::vector<std::string> listFolder(const std::string& path)
{
    // Callers cannot tell a folder that failed to list from an empty one; both give no names.
    std::vector<std::string> names = FileIO::listFolder(path).value_or(std::vector<std::string> {});
    std::erase_if(names, [](const std::string& n) { return !Unicode::isValidUtf8(n); });
    return names;
}

// Falls back to an empty dictionary when the file is missing, unreadable or holds another type, so
// make() can ask for keys without checking first.
PlistValue readDictionary(const std::string& path)
{
    auto value = Plist::readFile(path, kMaxInfoPlistBytes);
    if (!value || !value->isDictionary())
        return PlistValue::makeDictionary();
    return *value;
}

// `depth` is the number of folder levels that may still be entered. With the 2 that scan() passes,
// /Applications/A/B/X.app is found (B is listed at depth 0), but /Applications/A/B/C/X.app is not.
// `seen` and `out` are shared by the whole recursion.
void visit(const std::string& folder, int depth, std::set<std::string>& seen, std::vector<InstalledAppRef>& out)
{
    for (const std::string& entry : listFolder(folder)) {
        // Leaves out hidden bundles and hidden folders alike.
        if (entry[0] == '.')
            continue;
        const std::string full = PathText::appending(folder, entry);
        const std::string lower = Unicode::lowercased(entry);
        // The length test comes first because size() - 4 would wrap around for a shorter name and
        // compare() would throw.
        if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".app") == 0) {
            // Bundles are never entered, so bundles inside bundles are not listed.
            if (!seen.insert(Paths::resolvingSymlinks(full)).second)
                continue;
            out.push_back(make(full));
        } else if (depth > 0 && isDirectory(full)) {
            visit(full, depth - 1, seen, out);
        }
    }
}

// `vendor` must already be lower case. The added dot makes the match stop at a component border:
// "com.acme" accepts "com.acme.helper" but not "com.acmetools.helper".
bool belongsToVendor(const std::string& id, const std::string& vendor)
{
    const std::string lower = Unicode::lowercased(id);
    return lower == vendor || lower.rfind(vendor + ".", 0) == 0;
}

}  // namespace

std::vector<std::string> searchRoots()
{
    return {Paths::underRoot("/Applications"), PathText::appending(Paths::home(), "Applications")};
}

std::vector<InstalledAppRef> scan()
{
    // One set for both roots, so a bundle linked from ~/Applications into /Applications is listed
    // once, under the path met first.
    std::set<std::string> seen;
    std::vector<InstalledAppRef> out;
    for (const std::string& root : searchRoots())
        visit(root, 2, seen, out);
    std::stable_sort(out.begin(), out.end(), [](const InstalledAppRef& a, const InstalledAppRef& b) {
        return Unicode::localizedCaseInsensitiveCompare(a->name, b->name) < 0;
    });
    return out;
}

InstalledAppRef make(const std::string& url)
{
    const PlistValue info = readDictionary(PathText::appending(url, "Contents/Info.plist"));
    std::string name = PathText::deletingExtension(url);
    // The name taken from the path always leads, and the plist names follow only when they are
    // new. If the path gives "Foo", a display name "Foo" and a bundle name "Foo Pro" leave {"Foo",
    // "Foo Pro"}.
    std::vector<std::string> displayNames = {name};
    for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleExecutable"}) {
        auto value = info.string(key);
        if (value && !value->empty() && std::find(displayNames.begin(), displayNames.end(), *value) == displayNames.end())
            displayNames.push_back(*value);
    }
    // The fallback to CFBundleVersion applies only when the short version is absent; one that is
    // present but empty stays empty.
    std::string version = info.string("CFBundleShortVersionString").value_or(info.string("CFBundleVersion").value_or(""));
    return std::make_shared<InstalledApp>(url, std::move(name), std::move(displayNames),
                                          info.string("CFBundleIdentifier"), std::move(version));
}

std::vector<std::string> nestedIdentifiers(const std::string& appURL, const std::optional<std::string>& mainID)
{
    if (!mainID)
        return {};
    const std::string lowerMain = Unicode::lowercased(*mainID);
    const std::vector<std::string> parts = Text::split(lowerMain, '.', false);
    // With fewer than two components no vendor can be told, and nothing is added.
    const bool hasVendor = parts.size() >= 2;
    // The vendor is the first two components: "com.acme.editor" gives "com.acme".
    const std::string vendor = hasVendor ? parts[0] + "." + parts[1] : std::string();

    std::set<std::string> found;
    const std::string contents = PathText::appending(appURL, "Contents");
    // Only direct entries of these folders are examined; bundles nested deeper are not searched
    // for.
    static const std::array<const char*, 8> kFolders = {"Library/LoginItems", "PlugIns", "XPCServices",
                                                        "Library/SystemExtensions", "Helpers", "Frameworks",
                                                        "MacOS", "Library/Helpers"};
    for (const char* sub : kFolders) {
        const std::string folder = PathText::appending(contents, sub);
        for (const std::string& entry : listFolder(folder)) {
            const std::string ext = Unicode::lowercased(PathText::extension(entry));
            if (ext != "app" && ext != "appex" && ext != "xpc" && ext != "systemextension")
                continue;
            const std::string path = PathText::appending(folder, entry);
            auto info = Plist::readFile(PathText::appending(path, "Contents/Info.plist"), kMaxInfoPlistBytes);
            // Some bundles keep Info.plist at their top level rather than under Contents.
            if (!info)
                info = Plist::readFile(PathText::appending(path, "Info.plist"), kMaxInfoPlistBytes);
            if (!info)
                continue;
            auto id = info->string("CFBundleIdentifier");
            if (!id)
                continue;
            // Components made by others are left out: inside com.acme.editor, org.other.updater is
            // dropped, since it may serve other applications too.
            if (hasVendor && belongsToVendor(*id, vendor))
                found.insert(*id);
        }
    }
    // Here the file name itself is taken as the identifier, and no plist is read.
    if (hasVendor)
        for (const std::string& entry : listFolder(PathText::appending(contents, "Library/LaunchServices")))
            if (belongsToVendor(entry, vendor))
                found.insert(entry);

    std::vector<std::string> out;
    // The main identifier is dropped in any letter case, because the set compares case-sensitively
    // and could hold another spelling of it.
    for (const std::string& id : found)
        if (Unicode::lowercased(id) != lowerMain)
            out.push_back(id);
    return out;  // the set keeps them in ascending order
}

}  // namespace AppCatalog
