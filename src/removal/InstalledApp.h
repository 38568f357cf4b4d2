#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One application bundle of the catalogue, shared by reference. Everything but the size and the
// lazily read team and embedded identifiers is fixed when it is made; those are filled once, safely
// from any thread.
class InstalledApp {
public:
    InstalledApp(std::string url, std::string name, std::vector<std::string> displayNames,
                 std::optional<std::string> bundleID, std::string version);

    const std::string url;  // the bundle's path as found, not resolved through symbolic links
    const std::string name; // file name without its extension
    const std::vector<std::string> displayNames;
    const std::optional<std::string> bundleID;
    const std::string version;
    const bool isProtected;
    const std::optional<std::string> protectionReason;  // key shown through L
    const bool isOCLP;

    const std::string& path() const { return url; }

    // Allocated bytes of the bundle; nothing until measured.
    std::optional<int64_t> size() const;
    void setSize(std::optional<int64_t> size);

    // Code-signing team identifier, examined at most once.
    std::optional<std::string> teamID() const;

    // Identifiers of the embedded bundles of the same vendor, read at most once.
    const std::vector<std::string>& nestedIDs() const;

private:
    std::atomic<int64_t> m_size {-1};
    mutable std::once_flag m_teamOnce;
    mutable std::optional<std::string> m_teamID;
    mutable std::once_flag m_nestedOnce;
    mutable std::vector<std::string> m_nestedIDs;
};

using InstalledAppRef = std::shared_ptr<InstalledApp>;
