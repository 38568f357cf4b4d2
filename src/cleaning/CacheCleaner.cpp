/*
 * Finds cleanable items on disk and gathers them into groups, together with the chain of folders
 * each item was reached through. A scan handles the known targets first and notes the folders they
 * name in a claimed set; the later pass over the caches folder reads that set, so the two cannot
 * be swapped. Candidates pass the protection check before their ways are recorded. At cleaning
 * time those ways are compared with the disk to drop items whose parent folders changed, and the
 * follow-up steps are turned into commands.
 */
#include "cleaning/CacheCleaner.h"

#include "cleaning/DiskScanner.h"

#include "platform/FileIO.h"
#include "platform/ItemStatus.h"
#include "platform/Glob.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SystemFacts.h"
#include "platform/Unicode.h"
#include "removal/Protection.h"
#include "ui/FileSize.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace CacheCleaner {

namespace {

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not searched.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The length test must come first: with a shorter text the subtraction would wrap around and
    // compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool allowed(const std::string& path) { return Protection::canRemove(path, false).allowed; }

bool isRealFolder(const std::string& path)
{
    // A link to a folder is reported with its own symlink kind, so it does not pass.
    const auto info = ItemStatus::ofItem(path);
    return info && info->kind == ItemStatus::Kind::folder;
}

// The paths the scan reached from `base` through real folders only, each with its way recorded; one
// reached through a link is not offered, since the clean could not tell it from a swapped folder.
std::vector<std::string> reachable(const std::vector<std::string>& paths, const std::string& base,
                                   std::map<std::string, Way>& ways)
{
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        auto way = wayTo(base, path);
        if (!way)
            continue;
        // The map is added to, not cleared, so one map can collect the ways of several calls, as
        // the scan does for a target's caches and cookies.
        ways.insert_or_assign(path, std::move(*way));
        out.push_back(path);
    }
    return out;
}

FoundItemRef makeItem(const std::string& path, const std::string& home, const std::string& reason)
{
    return std::make_shared<FoundItem>(path, locationLabel(path, home), reason, Confidence::high, true, false);
}

std::vector<FoundItemRef> makeItems(const std::vector<std::string>& paths, const std::string& home,
                                    const std::string& reason)
{
    std::vector<FoundItemRef> out;
    for (const std::string& path : paths)
        out.push_back(makeItem(path, home, reason));
    return out;
}

// Sorted, without duplicates, and without anything inside a folder already kept: a folder and a folder
// inside it are cleaned once, through the outer one ("x" and "x.y" side by side both stay).
std::vector<std::string> outermost(std::vector<std::string> paths)
{
    // Sorting puts a folder before everything inside it, so an outer folder is already kept when
    // its contents come up.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        // All kept folders are tested, not just the last one: "x.y" sorts between "x" and "x/z"
        // because a dot comes before a slash, so the last one kept need not be the enclosing
        // folder.
        const bool inside = std::any_of(kept.begin(), kept.end(),
                                        [&](const std::string& k) { return startsWith(path, k + "/"); });
        if (!inside)
            kept.push_back(path);
    }
    return kept;
}

// The cache places of one known application, as they are on disk now. Every folder a pattern named is
// claimed, so the caches folder scan never offers it again.
std::vector<std::string> cachePlaces(const Target& target, const std::string& home, std::set<std::string>& claimed)
{
    std::vector<std::string> found;
    for (std::string pattern : target.paths) {
        // A trailing slash asks for the entries of the folder instead of the folder itself: "a/b/"
        // offers a/b/c and a/b/d, while "a/b" offers a/b as one item. The slash is removed before
        // the pattern is expanded.
        const bool entries = !pattern.empty() && pattern.back() == '/';
        if (entries)
            pattern.pop_back();
        for (const std::string& path : expand(home, pattern)) {
            if (!isDirectory(path))
                continue;
            // This comes before the link and protection checks, so a folder that ends up offering
            // nothing here is still withheld from the later pass.
            claimed.insert(path);
            if (!entries) {
                found.push_back(path);
                continue;
            }
            // Only a real folder's entries: a link there would lead the clean into another folder.
            if (!isRealFolder(path))
                continue;
            for (const std::string& name : FileIO::listFolder(path).value_or(std::vector<std::string> {}))
                if (!keepInsideCaches().count(name))
                    found.push_back(path + "/" + name);
        }
    }
    // Nested paths are dropped before protection is asked, so when an outer folder is refused, a
    // path inside it that was also found is not offered in its place.
    std::vector<std::string> out;
    for (const std::string& path : outermost(std::move(found)))
        if (allowed(path))
            out.push_back(path);
    return out;
}

// Takes only matches that are not directories, the reverse of the cache places, and claims
// nothing.
std::vector<std::string> cookiePlaces(const Target& target, const std::string& home)
{
    std::vector<std::string> out;
    for (const std::string& pattern : target.cookies)
        for (const std::string& path : expand(home, pattern))
            if (!isDirectory(path) && allowed(path))
                out.push_back(path);
    return out;
}

// A folder only the user can enter: anything else (a shared /tmp) may hold other people's files.
bool isPrivateFolder(const std::string& path)
{
    const auto info = ItemStatus::following(path);
    // The mask covers the read, write and execute bits of group and others: 0700 passes, while
    // 0750 leaves 050 and is refused.
    return info && info->kind == ItemStatus::Kind::folder && info->owner == SystemFacts::effectiveUserId()
        && (info->permissions & 077) == 0;
}

CacheGroupRef temporaryFiles(const std::string& home, const std::string& tempDir, int64_t now)
{
    // One spelling serves the privacy check, the listing and the base of the recorded ways,
    // because wayTo compares the base with the path byte by byte.
    const std::string folder = PathText::standardizing(tempDir);
    if (!isPrivateFolder(folder))
        return nullptr;
    const std::string ownID = Unicode::lowercased(Protection::ownBundleID());
    // Scaled to nanoseconds below to match the modification times; a present-day time of about
    // 1.7e18 still fits in 64 bits. An entry dated in the future gives a negative age and is not
    // offered.
    constexpr int64_t kDay = 86400;
    std::vector<std::string> offered;
    for (const std::string& name : FileIO::listFolder(folder).value_or(std::vector<std::string> {})) {
        const std::string lower = Unicode::lowercased(name);
        // The prefix and identifier tests ignore case, while the hidden-file test and the list of
        // names to keep use the name exactly as it is on disk.
        if (startsWith(name, ".") || startsWith(lower, "com.apple.") || keepInTemp().count(name)
            || lower.find(ownID) != std::string::npos || startsWith(lower, "tidelark"))
            continue;
        const std::string path = PathText::appending(folder, name);
        const auto info = ItemStatus::ofItem(path);
        if (!info || !(info->kind == ItemStatus::Kind::file || info->kind == ItemStatus::Kind::folder))
            continue;
        // Even a folder closed to other users can hold entries that belong to another account,
        // such as root; these are left alone.
        if (info->owner != SystemFacts::effectiveUserId())
            continue;
        // Compared in nanoseconds, so an entry exactly a day old is offered and one a moment younger not.
        if (now * 1'000'000'000 - info->modified >= kDay * 1'000'000'000)
            offered.push_back(path);
    }
    std::sort(offered.begin(), offered.end());
    std::vector<std::string> kept;
    for (const std::string& path : offered)
        if (allowed(path))
            kept.push_back(path);
    std::map<std::string, Way> ways;
    // The ways start at the temporary folder, not at home, since this folder need not lie below
    // home and wayTo refuses a path outside its base.
    kept = reachable(kept, folder, ways);
    if (kept.empty())
        return nullptr;
    const std::string name = "Arquivos temporários do usuário";
    auto group = std::make_shared<CacheGroup>(name, std::vector<std::string> {}, "Sistema", makeItems(kept, home, name));
    group->ways = std::move(ways);
    group->symbol = "clock.badge.xmark";
    group->detail = "Sem uso há mais de 24 horas";
    return group;
}

CacheGroupRef recentItems(const std::string& home)
{
    const std::string base = home + "/Library/Application Support/com.apple.sharedfilelist";
    std::vector<std::string> paths;
    for (const char* kind : {"RecentDocuments.sfl3", "RecentApplications.sfl3", "RecentServers.sfl3",
                             "RecentDocuments.sfl2", "RecentApplications.sfl2", "RecentServers.sfl2"}) {
        const std::string path = base + "/com.apple.LSSharedFileList." + kind;
        // Most systems will not have both generations of these files, so only the lists that exist
        // are taken.
        if (ItemStatus::following(path))
            paths.push_back(path);
    }
    const std::string perApp = base + "/com.apple.LSSharedFileList.ApplicationRecentDocuments";
    // When no listing comes back, the empty fallback leaves just the fixed lists gathered above.
    for (const std::string& name : FileIO::listFolder(perApp).value_or(std::vector<std::string> {}))
        if (endsWith(name, ".sfl3") || endsWith(name, ".sfl2"))
            paths.push_back(perApp + "/" + name);
    std::vector<std::string> kept;
    for (const std::string& path : paths)
        if (allowed(path))
            kept.push_back(path);
    std::map<std::string, Way> ways;
    kept = reachable(kept, home, ways);
    if (kept.empty())
        return nullptr;
    const std::string name = "Lista de itens recentes";
    auto group = std::make_shared<CacheGroup>(name, std::vector<std::string> {}, "Sistema",
                                              makeItems(kept, home, name), std::vector<FoundItemRef> {}, false);
    group->ways = std::move(ways);
    group->symbol = "clock.arrow.circlepath";
    group->detail = "Só a lista do menu Itens Recentes; os arquivos não são tocados";
    // Only a mark on the group: nothing is restarted until a set holding this step is passed to
    // finish.
    group->afterClean = AfterClean::restartRecents;
    return group;
}

CacheGroupRef thumbnails(const std::string& home, const std::string& cacheDir)
{
    const std::string base = PathText::standardizing(cacheDir);
    const std::string path = base + "/com.apple.quicklook.ThumbnailsAgent/com.apple.QuickLook.thumbnailcache";
    if (!isDirectory(path) || !allowed(path))
        return nullptr;
    std::map<std::string, Way> ways;
    // Called for its side effect too, as it fills in the way of the single path. An empty result
    // means that no way through real folders leads there, so there is no group.
    if (reachable({path}, base, ways).empty())
        return nullptr;
    const std::string name = "Miniaturas da pré-visualização";
    auto group = std::make_shared<CacheGroup>(name, std::vector<std::string> {}, "Sistema",
                                              makeItems({path}, home, name), std::vector<FoundItemRef> {}, false);
    group->ways = std::move(ways);
    group->symbol = "photo.on.rectangle";
    group->detail = "O Finder recria as miniaturas quando precisar";
    group->afterClean = AfterClean::resetThumbnails;
    return group;
}

}  // namespace

Places Places::current()
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return {Paths::home(), Paths::userTempFolder(), Paths::userCacheFolder(), static_cast<int64_t>(now.count())};
}

std::optional<Way> wayTo(const std::string& base, const std::string& path)
{
    // A base of "/" already ends with the separator; adding another would give "//" and match no
    // ordinary path.
    const std::string prefix = base == "/" ? base : base + "/";
    // At least one character must follow the prefix, so the base itself has no way.
    if (base.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    Way way;
    way.base = base;
    size_t start = prefix.size();
    // Only names followed by a slash are collected: for base /u and path /u/a/b/c these are a and
    // b. The last component is the item itself and is not part of the way; an item directly in the
    // base has no names at all.
    for (size_t slash = path.find('/', start); slash != std::string::npos; slash = path.find('/', start)) {
        way.names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    auto folders = ItemStatus::folderChain(base, way.names);
    if (!folders)
        return std::nullopt;
    way.folders = std::move(*folders);
    return way;
}

bool stillTheSame(const Way& way)
{
    // The chain is read again by the same call that recorded it, so the two can be compared
    // directly. If it can no longer be built, the way counts as changed.
    const auto now = ItemStatus::folderChain(way.base, way.names);
    return now && *now == way.folders;
}

int64_t measure(const std::string& path)
{
    const auto info = ItemStatus::ofItem(path);
    // A link is sorted out before any size is taken, so the size of what it points to is never
    // counted.
    if (!info || info->kind == ItemStatus::Kind::symlink)
        return 0;
    if (info->kind != ItemStatus::Kind::folder)
        return FileSize::of(path);
    // No file is big enough to be kept as a node: only the sums are wanted.
    const auto root = DiskScanner::scan(path, std::numeric_limits<int64_t>::max());
    // A folder that cannot be opened, or whose entries cannot be examined, has no size to show: saying
    // "Zero KB" would promise an empty cache.
    if (!root || (root->size == 0 && root->unreadable > 0))
        return FileSize::unknown;
    // A total above zero is returned even if some entries were unreadable, so it can be lower than
    // the real size. A readable empty folder gives 0.
    return root->size;
}

std::vector<FoundItemRef> unchanged(const std::vector<FoundItemRef>& items, const std::map<std::string, Way>& ways)
{
    std::vector<FoundItemRef> out;
    for (const FoundItemRef& item : items) {
        // Looked up by the exact path string used at scan time, so the items and the map must come
        // from the same group.
        const auto it = ways.find(item->path);
        if (it == ways.end() || stillTheSame(it->second))
            out.push_back(item);
    }
    return out;
}

std::vector<std::string> expand(const std::string& home, const std::string& relativePattern)
{
    const std::string path = home + "/" + relativePattern;
    // Without an asterisk the glob is bypassed, so a name such as "a[1]" is looked up exactly as
    // written.
    if (relativePattern.find('*') == std::string::npos)
        return pathExists(path) ? std::vector<std::string> {path} : std::vector<std::string> {};
    // Only the home part is escaped; the relative part must keep its wildcards.
    return Glob::expand(Glob::escape(home) + "/" + relativePattern);
}

std::string abbreviatingHome(const std::string& path, const std::string& home)
{
    // With an empty home the prefix tested below would be a lone slash, and /tmp would become
    // ~/tmp.
    if (home.empty() || home == "/")
        return path;
    if (path == home)
        return "~";
    // The slash belongs to the test: with home /u/an, /u/an/x becomes ~/x but /u/anna/x stays as
    // it is.
    if (startsWith(path, home + "/"))
        return "~" + path.substr(home.size());
    return path;
}

std::string locationLabel(const std::string& path, const std::string& home)
{
    return PathText::deletingLastComponent(abbreviatingHome(path, home));
}

int categoryOrder(const std::string& category)
{
    // Allocated once and never deleted, so the map stays usable while other static objects are
    // destroyed at exit.
    static const auto& order = *new const std::map<std::string, int> {{"Navegador", 0},     {"Comunicação", 1},     {"Mídia", 2},
                                                     {"Produtividade", 3}, {"Desenvolvimento", 4}, {"Outros apps", 5},
                                                     {"Sistema", 6}};
    const auto it = order.find(category);
    // An unlisted category gets 9 and so sorts after "Sistema", which has 6.
    return it == order.end() ? 9 : it->second;
}

std::vector<CacheGroupRef> systemGroups(const std::string& home, const std::optional<std::string>& tempDir,
                                        const std::optional<std::string>& cacheDir, int64_t now)
{
    // The helpers return null when they have nothing to offer, so no empty group is added.
    std::vector<CacheGroupRef> out;
    if (tempDir)
        if (auto group = temporaryFiles(home, *tempDir, now))
            out.push_back(group);
    if (auto group = recentItems(home))
        out.push_back(group);
    if (cacheDir)
        if (auto group = thumbnails(home, *cacheDir))
            out.push_back(group);
    return out;
}

std::vector<CacheGroupRef> scan(const std::vector<InstalledAppRef>& installedApps)
{
    return scan(installedApps, Places::current());
}

std::vector<CacheGroupRef> scan(const std::vector<InstalledAppRef>& installedApps, const Places& places)
{
    const std::string& home = places.home;
    std::set<std::string> claimed;
    std::vector<CacheGroupRef> groups;

    for (const Target& target : targets()) {
        std::map<std::string, Way> ways;
        // Caches and cookies share one map because they end up in the same group, which needs the
        // ways of both.
        const std::vector<std::string> caches = reachable(cachePlaces(target, home, claimed), home, ways);
        const std::vector<std::string> cookies = reachable(cookiePlaces(target, home), home, ways);
        if (caches.empty() && cookies.empty())
            continue;
        groups.push_back(std::make_shared<CacheGroup>(target.name, target.bundleIDs, target.category,
                                                      makeItems(caches, home, target.name),
                                                      makeItems(cookies, home, target.name + " (cookies)"), true));
        groups.back()->ways = std::move(ways);
    }

    // Installed applications by lower-cased identifier; the system's own and the patcher's stay out.
    std::map<std::string, InstalledAppRef> index;
    for (const InstalledAppRef& app : installedApps) {
        if (!app->bundleID || app->isOCLP)
            continue;
        const std::string key = Unicode::lowercased(*app->bundleID);
        if (startsWith(key, "com.apple."))
            continue;
        // If two installed copies share an identifier, the later one in the list replaces the
        // earlier.
        index[key] = app;
    }

    // Other folders of ~/Library/Caches named after an installed application's identifier.
    std::map<std::string, std::vector<std::string>> found;
    const std::string caches = home + "/Library/Caches";
    for (const std::string& name : FileIO::listFolder(caches).value_or(std::vector<std::string> {})) {
        const std::string lower = Unicode::lowercased(name);
        if (startsWith(lower, "com.apple.") || systemCacheNames().count(lower))
            continue;
        // Spelled the way expand spells it, home first and then the relative part, because the
        // claimed set compares plain strings.
        const std::string path = caches + "/" + name;
        if (claimed.count(path) || !isDirectory(path) || !allowed(path))
            continue;
        // The longest identifier wins: com.example.tool.helper's folder is not com.example.tool's.
        const std::string* best = nullptr;
        // The dot after the key keeps com.example.toolbox from matching com.example.tool. The
        // folder com.example.tool.helper.x matches both com.example.tool (16 characters) and
        // com.example.tool.helper (23), and the second wins. The pointer stays valid because the
        // index is not changed after this.
        for (const auto& [key, app] : index)
            if ((lower == key || startsWith(lower, key + ".")) && (!best || key.size() > best->size()))
                best = &key;
        if (best)
            found[*best].push_back(path);
    }
    for (auto& [key, listed] : found) {
        // The lookup cannot fail, since each key in found was copied from the index.
        const InstalledAppRef& app = index.at(key);
        std::sort(listed.begin(), listed.end());
        std::map<std::string, Way> ways;
        const std::vector<std::string> paths = reachable(listed, home, ways);
        if (paths.empty())
            continue;
        std::vector<FoundItemRef> items = makeItems(paths, home, app->name);
        // An application that already has a group as a known target gets these folders added to it
        // instead of a second group. Both sides are lower-cased, as the groups keep their
        // identifiers in their original spelling.
        auto owner = std::find_if(groups.begin(), groups.end(), [&key](const CacheGroupRef& g) {
            return std::any_of(g->bundleIDs.begin(), g->bundleIDs.end(),
                               [&key](const std::string& id) { return Unicode::lowercased(id) == key; });
        });
        if (owner == groups.end()) {
            groups.push_back(std::make_shared<CacheGroup>(app->name, std::vector<std::string> {*app->bundleID},
                                                          "Outros apps", std::vector<FoundItemRef> {}));
            // Adding a group may move the vector's storage and invalidates the end iterator, so
            // the position is taken again.
            owner = groups.end() - 1;
        }
        (*owner)->items.insert((*owner)->items.end(), items.begin(), items.end());
        (*owner)->ways.merge(ways);
    }

    for (const CacheGroupRef& group : systemGroups(home, places.tempDir, places.cacheDir, places.now))
        groups.push_back(group);

    // Stable, so groups of one category whose names compare as equal keep the order they were
    // added in.
    std::stable_sort(groups.begin(), groups.end(), [](const CacheGroupRef& a, const CacheGroupRef& b) {
        const int ca = categoryOrder(a->category);
        const int cb = categoryOrder(b->category);
        if (ca != cb)
            return ca < cb;
        return Unicode::localizedCaseInsensitiveCompare(a->name, b->name) < 0;
    });
    return groups;
}

std::vector<std::vector<std::string>> finishCommands(const std::set<AfterClean>& steps)
{
    // The order comes from these tests, not from the set. An empty set gives no commands.
    std::vector<std::vector<std::string>> out;
    if (steps.count(AfterClean::restartRecents))
        out.push_back({"/usr/bin/killall", "sharedfilelistd"});
    if (steps.count(AfterClean::resetThumbnails))
        out.push_back({"/usr/bin/qlmanage", "-r", "cache"});
    return out;
}

void runQuietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    Process::Options options;
    options.timeout = timeout;
    Process::run(argv, options);
}

void finish(const std::set<AfterClean>& steps)
{
    // Passes the real runner to the overload below, which holds the loop and can be given any
    // other runner.
    finish(steps, [](const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
        runQuietly(argv, timeout);
    });
}

void finish(const std::set<AfterClean>& steps, const Runner& run)
{
    // The limit of 30 seconds converts to 30000 milliseconds and applies to each command
    // separately, so two commands can take up to a minute together.
    for (const auto& argv : finishCommands(steps))
        run(argv, kAfterCleanTimeout);
}

}  // namespace CacheCleaner
