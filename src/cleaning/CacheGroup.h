#pragma once

#include "platform/RunningApps.h"
#include "removal/FoundItem.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CacheCleaner {

// Follow-up commands some system groups ask for once they were cleaned, in the order they run.
enum class AfterClean { restartRecents, resetThumbnails };

const char* afterCleanName(AfterClean value);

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
    std::optional<std::string> symbol;  // icon name used when no application icon is found
    std::optional<std::string> detail;  // key shown as the subtitle instead of the folder count
    std::optional<CacheCleaner::AfterClean> afterClean;

    bool hasCookies() const { return !cookieItems.empty(); }

    // The group's applications among the running ones: for each identifier in order, every application
    // with exactly that identifier, this program itself left out.
    std::vector<RunningApps::App> runningApps(const std::vector<RunningApps::App>& running) const;
    bool isRunning(const std::vector<RunningApps::App>& running) const { return !runningApps(running).empty(); }
};

using CacheGroupRef = std::shared_ptr<CacheGroup>;
