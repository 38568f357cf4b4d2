/*
 * Checks whether a new file can be made at a path, and writes it. Both functions return nothing on
 * success and a reason on failure. write() does not call problem() and reports failures by itself,
 * so a folder that changes between the two calls still gives an error.
 */
#include "platform/NewFile.h"

#include "platform/FileIO.h"
#include "platform/PathStatus.h"
#include "platform/PathText.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace NewFile {

std::optional<std::string> problem(const std::string& path)
{
    if (path.empty())
        return "no such folder";
    if (const auto st = PathStatus::target(path); st && st->kind == FolderReader::Kind::folder)
        return "it is a folder";
    std::string folder = PathText::deletingLastComponent(path);
    // A bare name such as shot.png has no folder part, so the current folder is tested.
    if (folder.empty())
        folder = path.front() == '/' ? "/" : ".";
    const auto st = PathStatus::target(folder);
    if (!st || st->kind != FolderReader::Kind::folder)
        return "no such folder";
    // A file made and removed at once: the only sure answer to whether this user may add one there.
    std::string probe = PathText::appending(folder, ".tidelark-capture-XXXXXX");
    // mkostemp puts the chosen name into probe itself, which is the name unlink needs.
    const UniqueFd fd(mkostemp(probe.data(), O_CLOEXEC));
    if (!fd)
        return "the folder cannot be written";
    unlink(probe.c_str());
    return std::nullopt;
}

std::optional<std::string> write(const std::string& path, const std::string& bytes, unsigned mode)
{
    // Cleared first, so that a failure that sets no errno gets the general text rather than a
    // stale reason.
    errno = 0;
    if (FileIO::writeFileAtomically(path, bytes, mode))
        return std::nullopt;
    const int error = errno;
    return std::string(error ? std::strerror(error) : "the file could not be written");
}

}  // namespace NewFile
