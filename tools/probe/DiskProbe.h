#pragma once

// What the disk commands (disk-scan, volumes, disk-view) write and read alike.

#include "cleaning/DiskScanner.h"
#include "platform/Json.h"

#include <string>

namespace DiskProbe {

// Takes the argument as the folder to measure when none is taken yet and it is not an option ("-"
// alone is a name); false for any other argument, which the command refuses.
inline bool takePath(std::string& path, const std::string& arg)
{
    if (!path.empty() || (!arg.empty() && arg[0] == '-' && arg != "-"))
        return false;
    path = arg;
    return true;
}

// A volume's space, in bytes: its size, what is free and what is used.
inline void setSpace(JsonValue& out, const DiskScanner::Volume& volume)
{
    out.set("total", JsonValue::integer(volume.total));
    out.set("free", JsonValue::integer(volume.free));
    out.set("used", JsonValue::integer(volume.used()));
}

}  // namespace DiskProbe
