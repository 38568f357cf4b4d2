#pragma once

#include "platform/Plist.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the window's header says about the machine, gathered once per run, and whether the application
// may read the user's protected data.
struct SystemInfo {
    std::string model;                        // DMI product name; "Mac" when unreadable
    std::optional<std::string> marketingName;
    std::string cpu;                          // "model name" of the first processor, (R)/(TM) taken off
    std::string cores;                        // display text
    uint64_t memoryBytes = 0;
    std::string osVersion;                    // "Debian GNU/Linux 12"
    std::optional<std::string> oclpVersion;   // the OCLP-Version firmware variable
    bool rootPatched = false;                 // the patcher's property list exists

    std::string displayName() const { return marketingName ? *marketingName : model; }
    bool usesOCLP() const { return oclpVersion.has_value() || rootPatched; }
    // "%d GB de RAM" with the size in GiB rounded, halves away from zero.
    std::string memoryText() const;

    // Gathered on the first read (thread-safe) and never refreshed during the run.
    static const SystemInfo& current();

    // Probed at every call: the TCC database can be opened or the Safari folder listed, in the given
    // home folder. When neither exists at all there is no privacy database to be denied by: true.
    static bool hasFullDiskAccess();
    static bool hasFullDiskAccess(const std::string& home);

    // Where gathering reads from. Tests point the roots at fixture trees.
    struct Sources {
        std::string hostRoot = "/";    // the kernel's /sys and /proc, and /etc
        std::string systemRoot = "/";  // the macOS-style system paths (patcher markers, machine attributes)
        std::optional<PlistValue> systemProfiler;  // the "com.apple.SystemProfiler" suite

        // The running machine: "/", the configured system root, the suite in the home folder.
        static Sources live();
    };
    static SystemInfo gather(const Sources& sources);

    // The readers, each silent on failure and reading below the given host root.
    static std::optional<std::string> productName(const std::string& hostRoot);
    static std::optional<std::string> serialNumber(const std::string& hostRoot);
    static std::optional<std::string> cpuBrand(const std::string& hostRoot);
    // Distinct (physical id, core id) pairs of /proc/cpuinfo, else the online CPUs.
    static std::optional<int> physicalCores(const std::string& hostRoot);
    // Physical cores of the performance and efficiency levels, when the CPU has both.
    static std::optional<std::pair<int, int>> perfLevelCores(const std::string& hostRoot);
    // Memory blocks times the block size, else MemTotal.
    static std::optional<uint64_t> installedMemory(const std::string& hostRoot);
    // NAME and VERSION_ID of os-release.
    static std::optional<std::string> operatingSystem(const std::string& hostRoot);
    // A firmware variable's value (its 4 attribute bytes skipped) as trimmed UTF-8; empty is none.
    static std::optional<std::string> firmwareVariable(const std::string& hostRoot, const std::string& name,
                                                       const std::string& guid);

    // The derived pieces, from their inputs.
    static std::string cleanedCPUName(const std::optional<std::string>& brand);
    static std::string coresText(int physical, const std::optional<std::pair<int, int>>& perfLevels);
    static std::optional<std::string> marketingNameFrom(const std::optional<std::string>& serial,
                                                        const std::optional<PlistValue>& systemProfiler,
                                                        const std::string& model, const std::string& systemRoot);
};
