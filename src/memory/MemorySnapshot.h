#pragma once

#include "platform/ProcFs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One reading of the machine's memory, in bytes. From the kernel's counters: total = MemTotal;
// app = AnonPages + Shmem; compressed = Zswap + the zram devices' used memory; cached = Buffers +
// (Cached - Shmem) + SReclaimable; wired = the rest of what is in use; swapUsed = SwapTotal - SwapFree.
// The pressure level is the kernel's scale: 1 normal, 2 warning, 4 critical.
struct MemorySnapshot {
    uint64_t total = 0;
    uint64_t app = 0;
    uint64_t wired = 0;
    uint64_t compressed = 0;
    uint64_t cached = 0;
    uint64_t swapUsed = 0;
    int pressureLevel = 1;

    // app + wired + compressed.
    uint64_t used() const;
    // total - used - cached; 0 when used + cached is not smaller than total.
    uint64_t free() const;
    // used / total; 0 when total is 0.
    double usedFraction() const;
    // "Pressão normal", "Pressão em alerta" or "Pressão crítica", through L.
    std::string pressureText() const;
    // The colour of the level by its platform name: "systemGreenColor", "systemOrangeColor" or
    // "systemRedColor".
    std::string_view pressureColorName() const;

    // A reading of the running system; nothing when the memory counters cannot be read. Any thread.
    static std::optional<MemorySnapshot> read();
    // The same from a folder standing for /proc and one standing for /sys/block.
    static std::optional<MemorySnapshot> read(const std::string& procRoot, const std::string& sysBlock);

    // For a reader that asks every few seconds: the counters' files stay open between readings and
    // the zram devices are listed only now and then. One thread at a time.
    class Reader {
    public:
        explicit Reader(const std::string& procRoot = ProcFs::kRoot, const std::string& sysBlock = "/sys/block");
        std::optional<MemorySnapshot> read();

    private:
        FileIO::KeptFile m_meminfo;
        FileIO::KeptFile m_pressure;
        ProcFs::ZramDevices m_zram;
    };
    // From the counters themselves; nothing without MemTotal.
    static std::optional<MemorySnapshot> from(const ProcFs::MemInfo& info, const std::optional<ProcFs::Pressure>& pressure,
                                              uint64_t zramUsed);
    // The level from the stall averages, with the available-memory rule; without them that rule alone.
    static int pressureLevelOf(const ProcFs::MemInfo& info, const std::optional<ProcFs::Pressure>& pressure);

    bool operator==(const MemorySnapshot&) const = default;
};
