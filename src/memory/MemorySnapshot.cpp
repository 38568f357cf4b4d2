/*
 * Turns the kernel's memory counters into one snapshot and judges the pressure from it. A Reader
 * fetches the meminfo and pressure texts and the zram figure, from() does the arithmetic, and
 * pressureLevelOf() combines stall averages with available memory. The sums stop at the largest
 * value and the differences at zero, because the counters need not agree with each other.
 */
#include "memory/MemorySnapshot.h"

#include "text/Localization.h"

#include <limits>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t value(const ProcFs::MemInfo& info, std::string_view name)
{
    // A counter the kernel does not list counts as 0, so its part of the sum simply drops out.
    const auto it = info.find(name);
    return it == info.end() ? 0 : it->second;
}

// Compares before adding, so the sum cannot wrap: plus(kMax, 1) gives kMax.
uint64_t plus(uint64_t a, uint64_t b) { return kMax - a < b ? kMax : a + b; }
uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The stall share (percent of the last 10 s) from which a level is reached.
constexpr double kStallPercent = 10;

}  // namespace

uint64_t MemorySnapshot::used() const { return plus(plus(app, wired), compressed); }

uint64_t MemorySnapshot::free() const
{
    const uint64_t taken = plus(used(), cached);
    return taken < total ? total - taken : 0;
}

double MemorySnapshot::usedFraction() const
{
    return total == 0 ? 0.0 : static_cast<double>(used()) / static_cast<double>(total);
}

std::string MemorySnapshot::pressureText() const
{
    switch (pressureLevel) {
    case 2: return L("Pressão em alerta");
    case 4: return L("Pressão crítica");
    default: return L("Pressão normal");
    }
}

std::string_view MemorySnapshot::pressureColorName() const
{
    switch (pressureLevel) {
    case 2: return "systemOrangeColor";
    case 4: return "systemRedColor";
    default: return "systemGreenColor";
    }
}

int MemorySnapshot::pressureLevelOf(const ProcFs::MemInfo& info, const std::optional<ProcFs::Pressure>& pressure)
{
    const uint64_t total = value(info, "MemTotal");
    const auto available = info.find("MemAvailable");
    // Compared as available × 100 < total × share, in 128 bits so no size can overflow.
    const auto below = [&](unsigned percent) {
        // With a total of 16000 and 2000 available, 200000 is below 240000 (15 %) but not below
        // 80000 (5 %): level 2.
        return available != info.end() && total > 0
            && static_cast<unsigned __int128>(available->second) * 100 < static_cast<unsigned __int128>(total) * percent;
    };
    const bool fullStall = pressure && pressure->full && pressure->full->avg10 >= kStallPercent;
    const bool someStall = pressure && pressure->some && pressure->some->avg10 >= kStallPercent;
    // Critical is tested first, since memory below 5 % is also below 15 %.
    if (fullStall || below(5))
        return 4;
    if (someStall || below(15))
        return 2;
    return 1;
}

std::optional<MemorySnapshot> MemorySnapshot::from(const ProcFs::MemInfo& info,
                                                   const std::optional<ProcFs::Pressure>& pressure, uint64_t zramUsed)
{
    if (!info.contains("MemTotal"))
        return std::nullopt;
    MemorySnapshot s;
    s.total = value(info, "MemTotal");
    const uint64_t shmem = value(info, "Shmem");
    s.app = plus(value(info, "AnonPages"), shmem);
    s.compressed = plus(value(info, "Zswap"), zramUsed);
    // The kernel counts Shmem inside Cached; it is already in app, so it is taken out here or it
    // would count twice.
    s.cached = plus(plus(value(info, "Buffers"), minus(value(info, "Cached"), shmem)), value(info, "SReclaimable"));
    // Whatever is in use and is neither the applications' nor cache nor compressed: the kernel's own.
    const uint64_t inUse = minus(s.total, value(info, "MemFree"));
    // With 16 total, 4 free, 6 app, 1 compressed and 3 cached, 12 are in use and 2 remain as
    // wired.
    s.wired = minus(minus(minus(inUse, s.app), s.compressed), s.cached);
    s.swapUsed = minus(value(info, "SwapTotal"), value(info, "SwapFree"));
    s.pressureLevel = pressureLevelOf(info, pressure);
    return s;
}

std::optional<MemorySnapshot> MemorySnapshot::read(const std::string& procRoot, const std::string& sysBlock)
{
    return Reader(procRoot, sysBlock).read();
}

MemorySnapshot::Reader::Reader(const std::string& procRoot, const std::string& sysBlock)
    : m_meminfo(procRoot + "/meminfo"), m_pressure(procRoot + "/pressure/memory"), m_zram(sysBlock)
{
}

std::optional<MemorySnapshot> MemorySnapshot::Reader::read()
{
    const auto text = m_meminfo.read();
    if (!text)
        return std::nullopt;
    const auto pressure = m_pressure.read();
    // Without a readable pressure file the snapshot is still made, and its level rests on the
    // available memory alone.
    return from(ProcFs::parseMeminfo(*text), pressure ? ProcFs::parsePressure(*pressure) : std::nullopt, m_zram.used());
}

std::optional<MemorySnapshot> MemorySnapshot::read() { return read(ProcFs::kRoot, "/sys/block"); }
