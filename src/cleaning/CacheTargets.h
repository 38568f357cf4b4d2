#pragma once

#include <set>
#include <string>
#include <vector>

// The applications and tools whose caches the cleaner knows by name, and the names it leaves alone.
// Constant data built once on first use (safe from any thread); nothing here looks at the disk.
namespace CacheCleaner {

// One known application or tool. Path patterns are relative to the home folder: a "*" makes a pattern a
// wildcard pattern, a trailing "/" means the folder's entries (the folder itself stays).
struct Target {
    std::string name;                    // display name, shown through L; the reason of its items
    std::vector<std::string> bundleIDs;  // may be empty: then never tied to an installed or running app
    std::string category;                // "Navegador", "Comunicação", "Mídia", "Produtividade", "Desenvolvimento"
    std::vector<std::string> paths;      // cache places, in order
    std::vector<std::string> cookies;    // cookie files (browsers only), offered only with consent
};

// The 30 rows, in their fixed order.
const std::vector<Target>& targets();

// The cache folder names of a Chromium profile, in order.
const std::vector<std::string>& chromiumCaches();
// Entry names never taken out of a folder whose entries are cleaned.
const std::set<std::string>& keepInsideCaches();
// Folders of ~/Library/Caches (lower case) never offered as another application's cache.
const std::set<std::string>& systemCacheNames();
// Entries of the user's temporary folder never offered.
const std::set<std::string>& keepInTemp();

}  // namespace CacheCleaner
