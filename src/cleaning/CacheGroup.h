#pragma once

#include "platform/ItemStatus.h"
#include "platform/RunningApps.h"
#include "removal/FoundItem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CacheCleaner {

// Follow-up commands some system groups ask for once they were cleaned, in the order they run.
enum class AfterClean { restartRecents, resetThumbnails };

const char* afterCleanName(AfterClean value);

// How the scan reached an item: from a base folder (the home folder or a per-user folder) down through
// the named folders to the item's own folder, each known by device and inode as the scan met it, never
// through a symbolic link. A clean goes only where the same folders still lead.
struct Way {
    std::string base;
    std::vector<std::string> names;
    std::vector<ItemStatus::FolderId> folders;  // the base's first, then one per name
};

}  // namespace CacheCleaner

// One row of the caches pane: an application, tool or system list with the cache folders and files
// found for it, its optional browser cookie files, its check marks and sizes. Made by the scan on a work
// queue and handed to the main thread, which alone reads and changes it from then on.
class CacheGroup {
public:
    CacheGroup(std::string name, std::vector<std::string> bundleIDs, std::string category,
               std::vector<FoundItemRef> items, std::vector<FoundItemRef> cookieItems = {}, bool selected = true);

    const std::string name;       // key shown through L
    const std::vector<std::string> bundleIDs;
    const std::string category;   // key shown through L
    std::vector<FoundItemRef> items;
    const std::vector<FoundItemRef> cookieItems;
    bool selected;
    bool includeCookies = false;
    std::optional<int64_t> size;        // allocated bytes of the items, once measured
    std::optional<int64_t> cookieSize;  // allocated bytes of the cookie files, once measured
    int unknownSizes = 0;               // measured items whose size could not be known (unreadable)
    std::optional<std::string> symbol;  // icon name used when no application icon is found
    std::optional<std::string> detail;  // key shown as the subtitle instead of the folder count
    std::optional<CacheCleaner::AfterClean> afterClean;
    std::map<std::string, CacheCleaner::Way> ways;  // of every item and cookie item, by path

    bool hasCookies() const { return !cookieItems.empty(); }

    // The group's applications among the running ones: for each identifier in order, every application
    // with exactly that identifier, this program itself left out.
    std::vector<RunningApps::App> runningApps(const std::vector<RunningApps::App>& running) const;
    bool isRunning(const std::vector<RunningApps::App>& running) const { return !runningApps(running).empty(); }
};

using CacheGroupRef = std::shared_ptr<CacheGroup>;
