#include "ui/FileSize.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileSize {

namespace {

int64_t allocated(const struct stat& st) { return static_cast<int64_t>(st.st_blocks) * 512; }

// Sum of everything below the open folder (the folder itself not included). Takes ownership of fd.
int64_t sumFolder(int fd)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    int64_t total = 0;
    std::vector<std::string> folders;
    while (const dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        total += allocated(st);
        if (S_ISDIR(st.st_mode))
            folders.emplace_back(n);
    }
    for (const std::string& name : folders) {
        const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            total += sumFolder(child);
    }
    closedir(dir);
    return total;
}

}  // namespace

int64_t of(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISLNK(st.st_mode))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return allocated(st);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return sumFolder(fd);
}

}  // namespace FileSize

bool pathExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
