/*
 * Reads and writes small files by name relative to an open folder descriptor, so the folder stays
 * the same one even if its path is renamed or replaced. read() and write() both open through
 * openFile(), which checks the name and the file type before and after opening. readText() and
 * readNumber() build on read(), each stripping or checking a little more, and pass its failure on
 * as an empty optional.
 */
#include "platform/AttributeFile.h"

#include "platform/FileIO.h"

#include "platform/OpenDir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AttributeFile {

// Declared ahead because openFile() below calls it before its definition.
bool isFile(int folderFd, const std::string& name);

namespace {

// A name inside the folder itself: nothing that climbs out or goes deeper.
bool plainName(const std::string& name)
{
    // An embedded NUL is refused because c_str() would end there and a different, shorter name
    // would be opened.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

// Opened without waiting for a peer (a FIFO) and without following a link; kept only when it is a
// regular file. A device node is not even opened (opening some has effects of its own).
UniqueFd openFile(int folderFd, const std::string& name, int access)
{
    if (!isFile(folderFd, name))
        return {};
    UniqueFd fd(openat(folderFd, name.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // Checked again on the descriptor, since the name may have come to mean another file between
    // isFile() and the open.
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return fd;
}

}  // namespace

UniqueFd openFolder(const std::string& path)
{
    if (path.empty())
        return {};
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

UniqueFd openFolderAt(int folderFd, const std::string& name)
{
    if (!plainName(name))
        return {};
    return UniqueFd(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

std::optional<std::vector<std::string>> list(int folderFd) { return FileIO::listFolder(folderFd); }

bool isFile(int folderFd, const std::string& name)
{
    struct stat st {};
    return plainName(name) && fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read(int folderFd, const std::string& name, size_t maxBytes)
{
    const UniqueFd fd = openFile(folderFd, name, O_RDONLY);
    if (!fd)
        return std::nullopt;
    std::string out;
    char buf[kMaxBytes];
    while (true) {
        // Room for one byte past the limit tells a file of exactly that size from a longer one.
        // With 4096, a full first read is followed by a read of one byte: end of file returns the
        // text, one more byte gives none. The room never falls to zero, because the loop ends as
        // soon as the limit is passed.
        const size_t room = std::min(sizeof buf, maxBytes + 1 - out.size());
        const ssize_t n = ::read(fd.get(), buf, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > maxBytes)
            return std::nullopt;
    }
}

std::optional<std::string> readText(int folderFd, const std::string& name)
{
    auto text = read(folderFd, name);
    if (!text)
        return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\0'))
        text->pop_back();
    return text;
}

std::optional<long long> readNumber(int folderFd, const std::string& name, long long low, long long high)
{
    auto text = readText(folderFd, name);
    if (!text)
        return std::nullopt;
    while (!text->empty() && (text->back() == ' ' || text->back() == '\n' || text->back() == '\0'))
        text->pop_back();
    // The longest value, -9223372036854775808, has 20 characters.
    if (text->empty() || text->size() > 20)
        return std::nullopt;
    // strtoll reports overflow through errno and leaves it untouched on success, so an older error
    // must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text->c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || v < low || v > high)
        return std::nullopt;
    return v;
}

bool write(int folderFd, const std::string& name, std::string_view text)
{
    UniqueFd fd = openFile(folderFd, name, O_WRONLY | O_TRUNC);
    if (!fd)
        return false;
    // A short write counts as failure and is not continued, because a driver takes each write as a
    // complete value and would read the remainder as a new one.
    const bool ok = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Some drivers and file systems report a failed write only when the file is closed.
    return ::close(fd.release()) == 0 && ok;
}

}  // namespace AttributeFile
