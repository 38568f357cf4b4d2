#pragma once

#include "platform/RunningApps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One row of the memory tab's table: an application bundle with all its processes, or one process.
struct MemoryConsumer {
    MemoryConsumer(std::string key_, std::string name_, std::optional<std::string> path_, bool isApp_)
        : key(std::move(key_)), name(std::move(name_)), path(std::move(path_)), isApp(isApp_)
    {
    }

    // The bundle path for an application row, "pid:" and the process number for a process row.
    std::string key;
    std::string name;
    // The bundle path; for a process row the outermost bundle holding the executable, else the
    // executable; nothing when the executable's path cannot be read.
    std::optional<std::string> path;
    uint64_t bytes = 0;
    std::vector<int32_t> pids;  // in listing order
    bool estimated = false;     // some process was measured by its resident size
    bool isApp = false;
    // The same processes with their start times: what a quit acts on, so a process that ended while a
    // sheet was open is never confused with a newer one given the same number.
    std::vector<RunningApps::ProcessID> processes;
};
