#pragma once

#include "TestEnv.h"
#include "platform/PageCache.h"

#include <fcntl.h>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>

// A file on disk, written, flushed and read back whole, so all its pages sit clean in the page cache:
// what a purge must drop. Not on a memory file system, whose pages are the file itself and never drop.
namespace CachedFile {

inline constexpr long kTmpfsMagic = 0x01021994;
inline constexpr long kRamfsMagic = 0x858458f6;

inline bool onMemoryFileSystem(const std::string& folder)
{
    struct statfs fs {};
    return statfs(folder.c_str(), &fs) != 0 || fs.f_type == kTmpfsMagic || fs.f_type == kRamfsMagic;
}

inline std::string make(size_t bytes = 4u << 20)
{
    const std::string path = TestEnv::writeFile(TestEnv::makeFolder("cached") + "/data", std::string(bytes, 'x'));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }
    return path;
}

}  // namespace CachedFile
