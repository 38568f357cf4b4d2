/*
 * Matches a group against the running applications by exact bundle identifier and turns a
 * follow-up command into its name. The constructor moves its by-value arguments into the members,
 * so the group owns its lists.
 */
#include "cleaning/CacheGroup.h"

namespace CacheCleaner {

const char* afterCleanName(AfterClean value)
{
    switch (value) {
    case AfterClean::restartRecents: return "restartRecents";
    case AfterClean::resetThumbnails: return "resetThumbnails";
    }
    // Reached only by a value outside the enum; leaving out a default case lets the compiler warn
    // about a new enumerator.
    return "";
}

}  // namespace CacheCleaner

CacheGroup::CacheGroup(std::string name_, std::vector<std::string> bundleIDs_, std::string category_,
                       std::vector<FoundItemRef> items_, std::vector<FoundItemRef> cookieItems_, bool selected_)
    : name(std::move(name_)),
      bundleIDs(std::move(bundleIDs_)),
      category(std::move(category_)),
      items(std::move(items_)),
      cookieItems(std::move(cookieItems_)),
      selected(selected_)
{
}

std::vector<RunningApps::App> CacheGroup::runningApps(const std::vector<RunningApps::App>& running) const
{
    // A group without identifiers gets an empty list, which makes isRunning() false for it.
    std::vector<RunningApps::App> out;
    const pid_t self = RunningApps::ownPid();
    for (const std::string& id : bundleIDs)
        for (const RunningApps::App& app : running)
            if (app.bundleIdentifier == id && app.process.pid != self)
                out.push_back(app);
    return out;
}
