#pragma once

#include "removal/InstalledApp.h"

#include <optional>
#include <string>
#include <vector>

// The application bundles installed in /Applications (under the system root) and ~/Applications.
namespace AppCatalog {

// Every bundle directly in the two folders and one or two folder levels below them, once per resolved
// path, sorted by name (the current locale's case-insensitive order; equal names keep the order found).
std::vector<InstalledAppRef> scan();

// One entry for the bundle at the path, also when its Info.plist is missing or unreadable.
InstalledAppRef make(const std::string& url);

// Identifiers of the bundles embedded in the application that belong to the same vendor, sorted.
std::vector<std::string> nestedIdentifiers(const std::string& appURL, const std::optional<std::string>& mainID);

// The two folders the scan visits, in order.
std::vector<std::string> searchRoots();

}  // namespace AppCatalog
