#pragma once

#include "removal/FoundItem.h"

#include <optional>
#include <set>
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

// What the application with these terms left in the folders of the table: highest confidence first,
// then by path; the likely items already selected. Nothing is reported for a folder of the table itself
// or for a folder that holds one (~/Library/Logs/DiagnosticReports is never a leftover of ~/Library/Logs).
std::vector<FoundItemRef> find(const SearchTerms& terms);

// Whether the identifier occurs in the file name as a whole identifier: at the start, after "group." or
// after a ten-character team prefix ("ABCDE12345."), and followed by the end or one of ".", "-", "_", " ".
bool matchesIdentifier(const std::string& name, const std::string& id);

// Drops every item one of whose ancestor folders is an item too, then sorts stably: higher confidence
// first, equal confidence by path in the locale's case-insensitive order.
std::vector<FoundItemRef> dedupe(const std::vector<FoundItemRef>& items);

// Identifier prefixes of the system and of tools that are not applications.
const std::vector<std::string>& systemPrefixes();

// Leftovers of applications that are no longer installed, found in the folders of the table that the
// orphan scan searches: entries whose name carries a bundle identifier that belongs to no installed
// application (`installedIDs`, any letter case), no system component and no application the desktop
// can still find. Every item comes unselected; the list is deduplicated and sorted like find's.
std::vector<FoundItemRef> orphans(const std::set<std::string>& installedIDs);

// The bundle identifier a file name most likely carries, or nothing: known suffixes (".plist", ...)
// taken off, the hardware identifier of ByHost preferences, a ten-character team prefix and a group
// prefix removed, then a text of 3 to 8 "."-separated components of letters, digits, "-" and "_"
// whose first component has 2 to 12 characters and begins with a letter.
std::optional<std::string> candidateIdentifier(const std::string& name, bool byHost);

}  // namespace LeftoverFinder
