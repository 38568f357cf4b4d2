#pragma once

#include "cleaning/DiskNode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Walks a folder tree once and says where the space goes, keeping the tree small: small files are
// only counted in their folder, folders (but the root) below `pruneBelow` lose their sub-tree, no
// folder keeps more than `maxChildren` children. Also lists the mounted volumes worth analysing.
// Nothing on disk is changed.
namespace DiskScanner {

struct Volume {
    std::string url;      // the mount point's path
    std::string name;
    int64_t total = 0;    // capacity in bytes
    int64_t free = 0;     // available bytes

    int64_t used() const { return total > free ? total - free : 0; }
};

inline constexpr int64_t pruneBelow = 5242880;        // 5 MiB
inline constexpr int64_t maxChildren = 300;
inline constexpr int64_t defaultBigFile = 52428800;   // 50 MiB

// Entries walked so far and the path of the current entry.
using Progress = std::function<void(int64_t count, const std::string& path)>;
using Cancelled = std::function<bool()>;

// Walks the folder at `root` and returns its root node; nothing when cancelled, when the root cannot be
// opened or read, or when it is not a folder (a symbolic link is never followed, the root included).
// Files of at least `bigFile` allocated bytes become nodes; smaller ones are only counted. `progress`
// and `cancelled` are asked at every 2000th entry (progress at most every 0.25 s); they may be called
// from any of the scan's threads, never two at once. Mounted file systems below the root are walked.
//
// `threads`: 0 for one per processor; 1 walks on the calling thread alone, in a fixed order (sub-folders
// in byte order of their names, depth first, a folder's own files first); more than 1 uses up to that
// many threads, the caller's included. Whatever the threads, a file with several hard links counts once,
// in the first folder that holds it in that fixed order, so every scan of a tree gives the same result.
// Synchronous: call it off the main thread.
std::shared_ptr<DiskNode> scan(const std::string& root, int64_t bigFile = defaultBigFile,
                               const Progress& progress = {}, const Cancelled& cancelled = {},
                               int threads = 0);

// The folder paths the walk leaves out: for a root of exactly "/" the system's own folders that hold
// no user data or other volumes; for any other root none.
std::set<std::string> skipped(const std::string& root);

// The browsable mounted volumes with a known, positive capacity, in the system's mount order.
std::vector<Volume> volumes();

}  // namespace DiskScanner
