#pragma once

#include <optional>
#include <string>
#include <unordered_map>

// Application lookup by bundle identifier, as the desktop knows applications: .app bundles under the
// system root's /Applications, /System/Applications, /System/Library/CoreServices and ~/Applications
// (indexed by CFBundleIdentifier), and `<id>.desktop` entries in the XDG application folders.
class ApplicationLookup {
public:
    // The path of an application with this identifier (letter case ignored), or nothing.
    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier);

private:
    void buildIndex();

    bool m_built = false;
    std::unordered_map<std::string, std::string> m_bundles;  // lower-cased identifier -> bundle path
};
