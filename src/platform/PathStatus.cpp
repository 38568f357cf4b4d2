#include "platform/PathStatus.h"

#include <fcntl.h>

namespace PathStatus {

std::optional<FolderReader::Status> entry(const std::string& path)
{
    FolderReader::Status st;
    if (path.empty() || !FolderReader::statusAt(AT_FDCWD, path.c_str(), st))
        return std::nullopt;
    return st;
}

std::optional<FolderReader::Status> target(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    // O_PATH opens without reading or following the last link's permissions in the way, so a folder
    // without read permission is still seen as a folder, as stat sees it.
    const UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    FolderReader::Status st;
    if (!fd || !FolderReader::status(fd.get(), st))
        return std::nullopt;
    return st;
}

}  // namespace PathStatus
