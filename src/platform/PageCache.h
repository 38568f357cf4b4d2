#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How much of a file the kernel holds in its page cache, as mincore() reports it for a mapping of the
// file (mapping it reads nothing in). Shows that the file cache was emptied.
namespace PageCache {

struct Residency {
    uint64_t pages = 0;     // the file's pages
    uint64_t resident = 0;  // of them, held in memory
};

// Nothing when the file cannot be opened or mapped.
std::optional<Residency> residency(const std::string& path);

}  // namespace PageCache
