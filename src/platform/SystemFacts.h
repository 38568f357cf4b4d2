#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

// The machine's facts as the kernel and the distribution show them (/sys, /proc, /etc), each read below
// a root folder so that tests can hand in a fixture tree. Every reader is silent on failure: nothing
// means the fact could not be read, and the caller decides what stands in for it.
namespace SystemFacts {

// The DMI product name (/sys/class/dmi/id/product_name), trimmed; nothing when missing or empty.
std::optional<std::string> productName(const std::string& root = "/");

// The DMI serial number, trimmed, bytes as the firmware gave them. Root-only on most systems.
std::optional<std::string> productSerial(const std::string& root = "/");

// The first non-empty "model name" of /proc/cpuinfo, trimmed.
std::optional<std::string> cpuModelName(const std::string& root = "/");

// Distinct (physical id, core id) pairs of /proc/cpuinfo, else the CPUs listed in
// /sys/devices/system/cpu/online.
std::optional<int> physicalCores(const std::string& root = "/");

// Physical cores of the performance and the efficiency core types of a hybrid CPU, when the kernel shows
// both (/sys/devices/cpu_core and /sys/devices/cpu_atom).
std::optional<std::pair<int, int>> hybridCores(const std::string& root = "/");

// Memory blocks of /sys/devices/system/memory times their block size, else MemTotal of /proc/meminfo.
std::optional<uint64_t> installedMemory(const std::string& root = "/");

// NAME and VERSION_ID of /etc/os-release (else /usr/lib/os-release), unquoted.
struct OsRelease {
    std::string name;                  // "Linux" when the file names none, as os-release says
    std::optional<std::string> versionId;
};
std::optional<OsRelease> osRelease(const std::string& root = "/");

// The data of an EFI variable in efivarfs ("<name>-<guid>", the 4 attribute bytes skipped); nothing when
// the variable is missing or holds nothing after its attribute bytes.
std::optional<std::string> efiVariable(const std::string& name, const std::string& guid,
                                       const std::string& root = "/");

// Processors online for this process's machine; at least 1.
int onlineProcessors();

// The size of a memory page in bytes.
uint64_t pageSize();

// The real user id of this process.
uid_t realUserId();
// The effective user id of this process (whose rights it acts with).
uid_t effectiveUserId();
// The real group id of this process.
gid_t realGroupId();
// This process's id.
pid_t processId();
// Clock ticks a second, the unit of the CPU times in /proc (0 when unknown).
long clockTicksPerSecond();

}  // namespace SystemFacts
