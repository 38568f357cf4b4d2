#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One folder or one large file of an analysed tree. The tree is owned from the root down through
// `children`; `parent` is weak, so dropping the root frees everything.
class DiskNode {
public:
    DiskNode(std::string name, bool isDirectory, std::weak_ptr<DiskNode> parent,
             std::optional<std::string> rootPath);
    ~DiskNode();
    DiskNode(const DiskNode&) = delete;
    DiskNode& operator=(const DiskNode&) = delete;

    std::string name;                          // last path component, raw bytes
    bool isDirectory = false;
    bool pruned = false;                       // children dropped because the folder is small
    std::weak_ptr<DiskNode> parent;            // none for the root
    // The scanned path exactly as given; the root only. Apart, so the many other nodes of a big tree
    // carry one pointer for it rather than room for a whole string.
    std::unique_ptr<const std::string> rootPath;
    int64_t size = 0;                          // allocated bytes of every file counted below it
    int64_t fileCount = 0;
    std::vector<std::shared_ptr<DiskNode>> children;
    int64_t looseBytes = 0;                    // files below the big-file limit lying directly here
    int64_t looseCount = 0;
    int64_t otherBytes = 0;                    // children cut off beyond the kept number
    int64_t otherCount = 0;
    int64_t unreadable = 0;                    // direct entries that could not be read

    // `rootPath` when set, else the parent's path joined with `name`; `name` alone without either.
    std::string path() const;

    // `unreadable` of this node and of every node kept below it.
    int64_t unreadableTotal() const;
};
