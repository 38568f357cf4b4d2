/*
 * Turns stat results into a small record, and walks down a path collecting the device and inode of
 * each folder met. The two path lookups share one conversion and differ in lstat against stat. The
 * walk opens each next folder relative to the descriptor of the last, so renaming a folder already
 * passed does not redirect it.
 */
#include "platform/ItemStatus.h"

#include "platform/FolderReader.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ItemStatus {

namespace {

Info fromStat(const struct stat& st)
{
    Info info;
    info.kind = S_ISDIR(st.st_mode) ? Kind::folder
              : S_ISREG(st.st_mode) ? Kind::file
              : S_ISLNK(st.st_mode) ? Kind::symlink
                                    : Kind::other;
    info.owner = st.st_uid;
    // The mask drops the file type and keeps the special bits: mode 0104755 gives 04755.
    info.permissions = st.st_mode & 07777;
    info.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

std::optional<FolderId> identity(int fd)
{
    FolderReader::Status st;
    if (!FolderReader::status(fd, st) || st.kind != FolderReader::Kind::folder)
        return std::nullopt;
    return FolderId {st.device, st.inode};
}

}  // namespace

std::optional<Info> ofItem(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return fromStat(st);
}

std::optional<Info> following(const std::string& path)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return fromStat(st);
}

std::optional<std::vector<FolderId>> folderChain(const std::string& base, const std::vector<std::string>& names)
{
    // A trailing "/" has the kernel follow a final link of the base, as the caller's own path would.
    UniqueFd fd = FolderReader::openFolder(base.empty() || base.back() == '/' ? base : base + "/");
    if (!fd)
        return std::nullopt;
    std::vector<FolderId> out;
    out.reserve(names.size() + 1);
    for (size_t i = 0;; ++i) {
        const auto id = identity(fd.get());
        if (!id)
            return std::nullopt;
        out.push_back(*id);
        // Tested after the push, so the base counts too: two names give three entries.
        if (i == names.size())
            return out;
        // Such names would not be one step down: ".." climbs, and "a/b" passes a folder without
        // recording it.
        if (names[i].empty() || names[i] == "." || names[i] == ".." || names[i].find('/') != std::string::npos)
            return std::nullopt;
        fd = FolderReader::openFolderAt(fd.get(), names[i].c_str());
        if (!fd)
            return std::nullopt;
    }
}

}  // namespace ItemStatus
