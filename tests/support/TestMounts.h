#pragma once

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

// The mounts of the tests are this process's own: it leaves the machine's mount table (which every other
// program, and other test programs running at the same time, read) for a private copy, once.
inline bool privateMounts()
{
    static const bool made = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A mount made for a test, taken down when the test ends, however it ends, and wherever the mount point
// was moved meanwhile: it is held by a descriptor of the mount's root.
class Mounted {
public:
    // A bind mount of `source` (a folder or a file) when given, otherwise a fresh tmpfs.
    explicit Mounted(const std::string& target, const std::string& source = {})
    {
        if (!privateMounts())
            return;
        const bool made = source.empty() ? mount("tidelark-test", target.c_str(), "tmpfs", 0, "mode=0755") == 0
                                         : mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (made)
            m_root.reset(open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (made && !m_root)
            umount2(target.c_str(), MNT_DETACH);
    }
    ~Mounted()
    {
        if (m_root)
            umount2(("/proc/self/fd/" + std::to_string(m_root.get())).c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool ok() const { return m_root.valid(); }

private:
    UniqueFd m_root;
};

