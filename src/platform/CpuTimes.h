#pragma once

#include "platform/FileIO.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The whole machine's CPU time from the kernel's own count (the "cpu" line of /proc/stat), for callers
// that want to know whether anything ran at all before they look at each process.
namespace CpuTimes {

// Clock ticks all processors spent running something (user, nice, system, interrupts) since boot.
// Every process's own user and system time is a part of it.
std::optional<uint64_t> parseBusyTicks(std::string_view statText);

// The same, read from `<procRoot>/stat`; nothing when it cannot be read or has no "cpu" line.
std::optional<uint64_t> busyTicks(const std::string& procRoot = "/proc");

// busyTicks for a caller that asks every few seconds: the file stays open between readings.
class Reader {
public:
    explicit Reader(const std::string& procRoot = "/proc");
    std::optional<uint64_t> busyTicks();

private:
    FileIO::KeptFile m_stat;
};

}  // namespace CpuTimes
