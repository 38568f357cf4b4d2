/*
 * Matches the start of the kernel's machine name, so "armv7l" counts as ARM; a failed uname()
 * counts as not ARM.
 */
#include "platform/CpuArch.h"

#include <cstring>
#include <sys/utsname.h>

namespace CpuArch {

bool isArm()
{
    utsname u {};
    if (uname(&u) != 0)
        return false;
    return std::strncmp(u.machine, "aarch64", 7) == 0 || std::strncmp(u.machine, "arm", 3) == 0;
}

}  // namespace CpuArch
