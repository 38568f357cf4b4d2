#include "ProcFixture.h"
#include "TestEnv.h"
#include "memory/FormatMemory.h"
#include "memory/MemorySnapshot.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;

// The arguments are what a caller may vary; the other counters are fixed, and the expected sums in
// ArithmeticFromMeminfo rest on them. Cached includes Shmem, so 500 of its 3000 kB count as app
// memory and not as cache.
std::string meminfoText(uint64_t totalKb, uint64_t freeKb, uint64_t availableKb)
{
    return "MemTotal: " + std::to_string(totalKb) + " kB\nMemFree: " + std::to_string(freeKb)
        + " kB\nMemAvailable: " + std::to_string(availableKb)
        + " kB\nBuffers: 100 kB\nCached: 3000 kB\nSwapCached: 0 kB\nAnonPages: 4000 kB\nShmem: 500 kB\n"
          "SReclaimable: 400 kB\nSwapTotal: 2000 kB\nSwapFree: 1500 kB\nZswap: 50 kB\n";
}

TEST(MemorySnapshot, ArithmeticFromMeminfo)
{
    ProcFixture proc;
    proc.meminfo(meminfoText(16000, 6000, 9000));
    const std::string sys = TestEnv::makeFolder("sysblock");
    // The third field of mm_stat is the one that counts, and it is in bytes: these 150 KB plus the
    // 50 kB of Zswap make the 200 KB expected as compressed.
    TestEnv::writeFile(sys + "/zram0/mm_stat", "0 0 " + std::to_string(150 * KB) + " 0 0 0 0 0 0\n");
    TestEnv::writeFile(sys + "/loop0/mm_stat", "0 0 999999 0\n");  // not a zram device

    const auto s = MemorySnapshot::read(proc.root(), sys);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->total, 16000 * KB);
    EXPECT_EQ(s->app, 4500 * KB);                  // AnonPages + Shmem
    EXPECT_EQ(s->compressed, 200 * KB);            // Zswap + zram
    EXPECT_EQ(s->cached, (100 + 2500 + 400) * KB);  // Buffers + Cached - Shmem + SReclaimable
    // Wired is what the other counters leave unexplained, here 2300 kB.
    EXPECT_EQ(s->wired, (16000 - 6000 - 4500 - 200 - 3000) * KB);
    EXPECT_EQ(s->swapUsed, 500 * KB);
    // The five parts of the bar add up to the whole, with MemFree as the free part.
    EXPECT_EQ(s->free(), 6000 * KB);
    EXPECT_EQ(s->app + s->wired + s->compressed + s->cached + s->free(), s->total);
    EXPECT_EQ(s->used(), s->app + s->wired + s->compressed);
    EXPECT_EQ(s->pressureLevel, 1);  // no PSI, 56 % available
}

TEST(MemorySnapshot, ImpossibleCountersClampInsteadOfWrapping)
{
    // Shmem above Cached and a used total above MemTotal (counters read at slightly different moments).
    const auto s = MemorySnapshot::from(ProcFs::parseMeminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nAnonPages: 900 kB\n"
                                                             "Shmem: 300 kB\nCached: 200 kB\nSwapTotal: 0 kB\n"
                                                             "SwapFree: 10 kB\n"),
                                        std::nullopt, 0);
    // App memory is 900 + 300 = 1200 kB, already above the total of 1000 kB. Cached would be 200 -
    // 300, wired 1000 - 100 - 1200 and used swap 0 - 10; unsigned arithmetic would turn these into
    // huge numbers, so 0 is expected.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cached, 0u);
    EXPECT_EQ(s->wired, 0u);
    EXPECT_EQ(s->swapUsed, 0u);
    EXPECT_EQ(s->free(), 0u);
}

TEST(MemorySnapshot, FailedReadings)
{
    ProcFixture proc;
    EXPECT_FALSE(MemorySnapshot::read(proc.root(), proc.root()));  // no meminfo at all
    proc.meminfo("MemFree: 10 kB\n");
    EXPECT_FALSE(MemorySnapshot::read(proc.root(), proc.root()));  // no total
}

TEST(MemorySnapshot, DerivedValues)
{
    MemorySnapshot s;
    s.total = 1000;
    s.app = 300;
    s.wired = 100;
    s.compressed = 100;
    s.cached = 500;
    EXPECT_EQ(s.free(), 0u);  // used + cached exactly the total
    s.cached = 499;
    EXPECT_EQ(s.free(), 1u);
    EXPECT_DOUBLE_EQ(s.usedFraction(), 0.5);
    // With a total of 0 the fraction has nothing to divide by, and free() would fall below zero
    // without a clamp.
    s.total = 0;
    EXPECT_EQ(s.usedFraction(), 0.0);
    EXPECT_EQ(s.free(), 0u);
}

TEST(MemorySnapshot, PressureLevels)
{
    const auto psi = [](double some, double full) {
        return ProcFs::parsePressure("some avg10=" + std::to_string(some) + " avg60=0 avg300=0 total=0\nfull avg10="
                                     + std::to_string(full) + " avg60=0 avg300=0 total=0\n");
    };
    // Either source can raise the level by itself: with 90 % available a full stall of 10 gives 4,
    // and with no stall at all 4.99 % available gives 4 too. The limits are exact: a stall of 9.99
    // is normal and 10 is not, 15 % available is normal and 14.99 % is not.
    const struct {
        uint64_t availableKb;  // of 10000
        std::optional<ProcFs::Pressure> pressure;
        int level;
    } cases[] = {
        {9000, psi(0, 0), 1},
        {9000, psi(9.99, 9.99), 1},
        {9000, psi(10, 0), 2},
        {9000, psi(10, 10), 4},
        {9000, psi(0, 25), 4},
        {1499, psi(0, 0), 2},       // below 15 % available
        {1500, psi(0, 0), 1},
        {499, psi(0, 0), 4},        // below 5 %
        {500, std::nullopt, 2},     // without PSI the available-memory rule alone
        {9000, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const auto info = ProcFs::parseMeminfo("MemTotal: 10000 kB\nMemAvailable: " + std::to_string(c.availableKb) + " kB\n");
        EXPECT_EQ(MemorySnapshot::pressureLevelOf(info, c.pressure), c.level) << c.availableKb;
    }
    // Neither PSI nor MemAvailable: normal.
    EXPECT_EQ(MemorySnapshot::pressureLevelOf(ProcFs::parseMeminfo("MemTotal: 10 kB\n"), std::nullopt), 1);
}

// Only levels 2 and 4 raise an alarm; the values 0 and 3 fall back to the normal text and colour.
TEST(MemorySnapshot, PressureTextAndColour)
{
    const struct {
        int level;
        const char* text;
        const char* color;
    } cases[] = {
        {1, "Pressão normal", "systemGreenColor"}, {2, "Pressão em alerta", "systemOrangeColor"},
        {4, "Pressão crítica", "systemRedColor"},  {0, "Pressão normal", "systemGreenColor"},
        {3, "Pressão normal", "systemGreenColor"},
    };
    for (const auto& c : cases) {
        MemorySnapshot s;
        s.pressureLevel = c.level;
        EXPECT_EQ(s.pressureText(), c.text) << c.level;
        EXPECT_EQ(s.pressureColorName(), c.color) << c.level;
    }
}

TEST(MemorySnapshot, ReadsThisMachine)
{
    // The real numbers differ from run to run, so only relations between them can be checked.
    const auto s = MemorySnapshot::read();
    ASSERT_TRUE(s);
    EXPECT_GT(s->total, 0u);
    EXPECT_GT(s->used(), 0u);
    EXPECT_LE(s->used(), s->total);
}

TEST(FormatMemory, Texts)
{
    // Trailing zeros are dropped, so 16 GB has no decimals while 8,25 GB keeps two. 1048575 bytes
    // are 1023.999 KB, which would round to 1024 KB, so the text moves on to 1 MB.
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},              // 1.5 rounds half to even
        {2560, "2 KB"},              // 2.5 too
        {1048575, "1 MB"},           // rounds up into the next unit
        {1048576, "1 MB"},
        {1572864, "1,5 MB"},
        {16 * 1073741824ull, "16 GB"},
        {8 * 1073741824ull + 1073741824ull / 4, "8,25 GB"},
        {UINT64_MAX, "16 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMemory(c.bytes, ","), c.text) << c.bytes;
    EXPECT_EQ(formatMemory(1572864, "."), "1.5 MB");
}

}  // namespace
