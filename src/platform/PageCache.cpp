/*
 * Counts the pages of a regular file that are in memory, by mapping it and asking mincore for one
 * byte per page. The mapping is never read through, since touching it would load the very pages
 * being counted.
 */
#include "platform/PageCache.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace PageCache {

std::optional<Residency> residency(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // mmap refuses a zero length, so an empty file is answered here with zero pages.
    if (st.st_size == 0)
        return Residency {};
    const size_t length = static_cast<size_t>(st.st_size);
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED)
        return std::nullopt;
    // Rounded up: with 4096-byte pages, 5000 bytes need 9095 / 4096 = 2 entries.
    std::vector<unsigned char> pages((length + pageSize - 1) / pageSize);
    const bool known = mincore(map, length, pages.data()) == 0;
    munmap(map, length);
    if (!known)
        return std::nullopt;
    Residency out;
    out.pages = pages.size();
    // Only the lowest bit of each byte tells whether the page is resident.
    for (const unsigned char page : pages)
        out.resident += page & 1;
    return out;
}

}  // namespace PageCache
