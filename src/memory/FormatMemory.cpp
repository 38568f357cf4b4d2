/*
 * Fixes the unit step at 1024 and supplies the system separator when none is given.
 */
#include "memory/FormatMemory.h"

#include "ui/Bytes.h"

std::string formatMemory(uint64_t bytes, const std::string& separator)
{
    return byteCountText(bytes, 1024, separator);
}

std::string formatMemory(uint64_t bytes) { return formatMemory(bytes, systemDecimalSeparator()); }
