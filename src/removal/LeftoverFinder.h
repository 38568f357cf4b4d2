#pragma once

#include <optional>
#include <string>
#include <vector>

// Finds the files an application leaves in the library folders of the user and of the system.
namespace LeftoverFinder {

// Which extra matching rules a searched folder gets.
enum class Kind { normal, launchd, diagnostic, receipts, groupContainers };

// One searched folder: its absolute path, the label its items are listed under (a key shown through
// L), its kind and whether the orphan scan searches it too.
struct Location {
    std::string path;
    std::string label;
    Kind kind;
    bool orphanScan;
};

// The library folders, in their fixed order, built once from the home folder, the system root and the
// per-user cache and temporary folders (a row is left out when its folder cannot be obtained).
const std::vector<Location>& locations();

// The table built for a given home folder and per-user folders (what locations() builds once).
std::vector<Location> buildLocations(const std::string& home, const std::optional<std::string>& userCache,
                                     const std::optional<std::string>& userTemp);

const char* kindName(Kind kind);

}  // namespace LeftoverFinder
