#pragma once

#include "cleaning/CacheGroup.h"
#include "cleaning/CacheTargets.h"
#include "removal/InstalledApp.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Finds the caches of known applications, of the other installed applications and of three system
// places, and runs the follow-up commands after a clean. Reads the file system only; synchronous, so
// it runs on its caller's work queue.
namespace CacheCleaner {

// Where a scan looks: the home folder, the per-user temporary and cache folders (none: that system
// group is left out) and the time the temporary files' age is measured against (seconds since 1970).
struct Places {
    std::string home;
    std::optional<std::string> tempDir;
    std::optional<std::string> cacheDir;
    int64_t now = 0;

    // The user's own: the home folder, the layer's per-user folders and the current time.
    static Places current();
};

// Every group: the known applications and tools (whatever is on disk of them, installed or not), the
// other installed applications' folders of ~/Library/Caches, then the system groups; sorted by category,
// then by name.
std::vector<CacheGroupRef> scan(const std::vector<InstalledAppRef>& installedApps);
std::vector<CacheGroupRef> scan(const std::vector<InstalledAppRef>& installedApps, const Places& places);

// The existing paths a home-relative pattern stands for. Without "*" the pattern is one literal path;
// with it, a wildcard pattern below the home folder, whose own characters are never wildcards. Byte
// order; a link matched by a wildcard is never gone through.
std::vector<std::string> expand(const std::string& home, const std::string& relativePattern);

// The groups of category "Sistema": the user's temporary files unused for a day, the recent-items lists
// and the preview thumbnails, each only when it has something.
std::vector<CacheGroupRef> systemGroups(const std::string& home, const std::optional<std::string>& tempDir,
                                        const std::optional<std::string>& cacheDir, int64_t now);

// The way down from `base` to the folder that holds `path`, as it is now; nothing when the path does not
// lie below the base or a folder on the way is missing or is a symbolic link.
std::optional<Way> wayTo(const std::string& base, const std::string& path);

// True when every folder of the way is still the one the scan met: same device and inode, reached
// without following a link.
bool stillTheSame(const Way& way);

// The items to clean now: those whose way changed since the scan (a folder swapped for a link leads
// the move somewhere else) are left out. An item without a recorded way is kept.
std::vector<FoundItemRef> unchanged(const std::vector<FoundItemRef>& items, const std::map<std::string, Way>& ways);

// Allocated bytes of a cache item: a folder walked by the disk scanner on every processor, a file by its
// own blocks, 0 for a link or a missing item; FileSize::unknown when the folder cannot be read at all.
// Walks the whole tree: never on the main thread.
int64_t measure(const std::string& path);

// The place an item is listed under: its parent folder, the home folder shown as "~".
std::string locationLabel(const std::string& path, const std::string& home);
// The path with a leading home folder shown as "~" (only a whole home folder, never part of a name).
std::string abbreviatingHome(const std::string& path, const std::string& home);

// The order of a category key among the groups: the five table categories, "Outros apps", "Sistema".
int categoryOrder(const std::string& category);

// The follow-up commands of a set, in the order they run (the recent-items restart first).
std::vector<std::vector<std::string>> finishCommands(const std::set<AfterClean>& steps);

// A follow-up program that does not end within this time is killed, so a clean never hangs on it.
constexpr std::chrono::seconds kAfterCleanTimeout {30};

// Runs a program with its output discarded and waits for it (at most `timeout`); failures are ignored.
using Runner = std::function<void(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)>;
void runQuietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Runs the follow-up commands of the set, one after the other.
void finish(const std::set<AfterClean>& steps);
void finish(const std::set<AfterClean>& steps, const Runner& run);

}  // namespace CacheCleaner
