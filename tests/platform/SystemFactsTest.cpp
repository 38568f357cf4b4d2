#include "platform/SystemFacts.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

using Opt = std::optional<std::string>;
using Cores = std::optional<std::pair<int, int>>;

// Trees shaped like the kernel's /sys and /proc and a distribution's /etc, checked in beside this test.
std::string machine(const std::string& name) { return std::string(TIDELARK_MACHINE_FIXTURES) + "/" + name; }

// A fresh tree for one edge case: (path below the root, contents) pairs.
std::string treeWith(const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string root = TestEnv::makeFolder("facts");
    for (const auto& [path, bytes] : files)
        TestEnv::writeFile(root + path, bytes);
    return root;
}

TEST(SystemFacts, AMacRunningDebian)
{
    const std::string root = machine("macbook-debian");
    EXPECT_EQ(SystemFacts::productName(root), Opt("MacBookPro11,3"));
    EXPECT_EQ(SystemFacts::productSerial(root), Opt("C02XK1ZZABCD"));
    EXPECT_EQ(SystemFacts::cpuModelName(root), Opt("Intel(R) Core(TM) i7-4870HQ CPU @ 2.50GHz"));
    EXPECT_EQ(SystemFacts::physicalCores(root), std::optional<int>(2));  // four threads on two cores
    EXPECT_EQ(SystemFacts::hybridCores(root), Cores());
    // Six memory blocks of 128 MiB (with a gap in their numbers); the power folder is no block, and
    // the blocks win over MemTotal.
    EXPECT_EQ(SystemFacts::installedMemory(root), std::optional<uint64_t>(6ull * 128 * 1024 * 1024));
    const auto release = SystemFacts::osRelease(root);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->name, "Debian GNU/Linux");
    EXPECT_EQ(release->versionId, Opt("12"));
    // The attribute bytes are skipped; the data comes as stored, and the GUID may be given in any case.
    EXPECT_EQ(SystemFacts::efiVariable("OCLP-Version", "4D1FDA02-38C7-4A6A-9CC6-4BCCA8B30102", root),
              Opt(std::string("1.5.0\0", 6)));
    EXPECT_EQ(SystemFacts::efiVariable("Other", "4D1FDA02-38C7-4A6A-9CC6-4BCCA8B30102", root), std::nullopt);
}

TEST(SystemFacts, AHybridProcessorWithoutMemoryBlocks)
{
    const std::string root = machine("hybrid");
    EXPECT_EQ(SystemFacts::productName(root), std::nullopt);
    EXPECT_EQ(SystemFacts::cpuModelName(root), Opt("12th Gen Intel(R) Core(TM) i5-1240P"));
    EXPECT_EQ(SystemFacts::physicalCores(root), std::optional<int>(6));
    // Two performance cores with two threads each, four efficiency cores.
    EXPECT_EQ(SystemFacts::hybridCores(root), Cores({2, 4}));
    EXPECT_EQ(SystemFacts::installedMemory(root), std::optional<uint64_t>(32000000ull * 1024));
    // The vendor's os-release when /etc has none; single quotes and bare values.
    const auto release = SystemFacts::osRelease(root);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->name, "Fedora Linux");
    EXPECT_EQ(release->versionId, Opt("39"));
}

TEST(SystemFacts, AVirtualMachineWithoutCoreIdsOrFirmware)
{
    const std::string root = machine("virtual");
    EXPECT_EQ(SystemFacts::productName(root), std::nullopt);  // blank
    EXPECT_EQ(SystemFacts::productSerial(root), std::nullopt);
    EXPECT_EQ(SystemFacts::cpuModelName(root), Opt("AMD EPYC 7B13"));  // the first one that is not blank
    EXPECT_EQ(SystemFacts::physicalCores(root), std::optional<int>(5));  // the online list "0-3,6"
    EXPECT_EQ(SystemFacts::hybridCores(root), Cores());  // one core type only
    EXPECT_EQ(SystemFacts::installedMemory(root), std::nullopt);
    const auto release = SystemFacts::osRelease(root);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->name, "Linux");  // os-release's own default
    EXPECT_EQ(release->versionId, Opt("1.0"));
}

TEST(SystemFacts, AnEmptyTreeGivesNothing)
{
    const std::string root = TestEnv::makeFolder("bare");
    EXPECT_EQ(SystemFacts::productName(root), std::nullopt);
    EXPECT_EQ(SystemFacts::productSerial(root), std::nullopt);
    EXPECT_EQ(SystemFacts::cpuModelName(root), std::nullopt);
    EXPECT_EQ(SystemFacts::physicalCores(root), std::nullopt);
    EXPECT_EQ(SystemFacts::hybridCores(root), Cores());
    EXPECT_EQ(SystemFacts::installedMemory(root), std::nullopt);
    EXPECT_FALSE(SystemFacts::osRelease(root));
    EXPECT_EQ(SystemFacts::efiVariable("OCLP-Version", "4d1fda02-38c7-4a6a-9cc6-4bcca8b30102", root), std::nullopt);
    EXPECT_GE(SystemFacts::onlineProcessors(), 1);
}

TEST(SystemFacts, CpuListsThatDoNotParseCountForNothing)
{
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"0\n", 1},
        {"0-7,16-23\n", 16},
        {"3-1\n", std::nullopt},  // backwards
        {"0-\n", std::nullopt},
        {"x\n", std::nullopt},
        {"0,,2\n", std::nullopt},
        {"-1\n", std::nullopt},
        {"\n", std::nullopt},     // empty list
        {"0-99999999\n", std::nullopt},  // far beyond any machine
    };
    for (const auto& [list, expected] : cases) {
        const std::string root = treeWith({{"/sys/devices/system/cpu/online", list}});
        EXPECT_EQ(SystemFacts::physicalCores(root), expected) << list;
    }
}

TEST(SystemFacts, HybridCoresNeedBothTypesWithReadableLists)
{
    const std::string cpuinfo = "processor : 0\nphysical id : 0\ncore id : 0\n\nprocessor : 1\nphysical id : 0\n"
                                "core id : 1\n\nprocessor : 2\nphysical id : 0\ncore id : 2\n";
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        Cores expected;
    };
    const Case cases[] = {
        {{{"/proc/cpuinfo", cpuinfo}, {"/sys/devices/cpu_core/cpus", "0"}, {"/sys/devices/cpu_atom/cpus", "1-2"}},
         Cores({1, 2})},
        // Without core ids each logical CPU counts as a core.
        {{{"/sys/devices/cpu_core/cpus", "0-3"}, {"/sys/devices/cpu_atom/cpus", "4-5"}}, Cores({4, 2})},
        {{{"/sys/devices/cpu_core/cpus", "0"}, {"/sys/devices/cpu_atom/cpus", ""}}, Cores()},
        {{{"/sys/devices/cpu_core/cpus", "0"}, {"/sys/devices/cpu_atom/cpus", "z"}}, Cores()},
        {{{"/sys/devices/cpu_core/cpus", "0"}, {"/sys/devices/cpu_atom/other", "1"}}, Cores()},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SystemFacts::hybridCores(treeWith(cases[i].files)), cases[i].expected) << i;
}

TEST(SystemFacts, MemoryFallsBackToMemTotalOnlyWhenTheBlocksSayNothing)
{
    const std::string meminfo = "MemTotal:       2048 kB\n";
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {{{"/sys/devices/system/memory/block_size_bytes", "8000000\n"},
          {"/sys/devices/system/memory/memory0/online", "1"},
          {"/proc/meminfo", meminfo}},
         0x8000000ull},
        // A block size without blocks, or one that does not parse, or is zero.
        {{{"/sys/devices/system/memory/block_size_bytes", "8000000\n"}, {"/proc/meminfo", meminfo}}, 2048ull * 1024},
        {{{"/sys/devices/system/memory/block_size_bytes", "8g\n"},
          {"/sys/devices/system/memory/memory0/online", "1"},
          {"/proc/meminfo", meminfo}},
         2048ull * 1024},
        {{{"/sys/devices/system/memory/block_size_bytes", "0\n"},
          {"/sys/devices/system/memory/memory0/online", "1"},
          {"/proc/meminfo", meminfo}},
         2048ull * 1024},
        // Blocks whose product would overflow say nothing either.
        {{{"/sys/devices/system/memory/block_size_bytes", "ffffffffffffffff\n"},
          {"/sys/devices/system/memory/memory0/online", "1"},
          {"/sys/devices/system/memory/memory1/online", "1"},
          {"/proc/meminfo", meminfo}},
         2048ull * 1024},
        {{{"/proc/meminfo", "SwapMemTotal: 5 kB\n"}}, std::nullopt},  // only at the start of a line
        {{{"/proc/meminfo", "MemTotal: 0 kB\n"}}, std::nullopt},
        {{{"/proc/meminfo", "MemTotal: 99999999999999999999 kB\n"}}, std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SystemFacts::installedMemory(treeWith(cases[i].files)), cases[i].expected) << i;
}

TEST(SystemFacts, OsReleaseValuesAreUnquotedAsTheShellWould)
{
    const std::pair<std::string, std::pair<std::string, Opt>> cases[] = {
        {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=\n", {"Say \"hi\"", std::nullopt}},
        {"  NAME=Arch\\ Linux  \nBUILD_ID=rolling\n", {"Arch Linux", std::nullopt}},
        {"NAME=\"\"\nVERSION_ID='2'\n", {"Linux", "2"}},
        {"NAME=One\nNAME=Two\n", {"Two", std::nullopt}},  // the last assignment holds
    };
    for (const auto& [file, expected] : cases) {
        const auto release = SystemFacts::osRelease(treeWith({{"/etc/os-release", file}}));
        ASSERT_TRUE(release) << file;
        EXPECT_EQ(release->name, expected.first) << file;
        EXPECT_EQ(release->versionId, expected.second) << file;
    }
}

TEST(SystemFacts, EfiVariablesNeedDataAfterTheAttributeBytes)
{
    const std::string file = "/sys/firmware/efi/efivars/Name-0a1b";
    EXPECT_EQ(SystemFacts::efiVariable("Name", "0A1B", treeWith({{file, std::string("\x07\0\0\0x", 5)}})), Opt("x"));
    EXPECT_EQ(SystemFacts::efiVariable("Name", "0A1B", treeWith({{file, std::string("\x07\0\0\0", 4)}})),
              std::nullopt);
    EXPECT_EQ(SystemFacts::efiVariable("Name", "0A1B", treeWith({{file, "ab"}})), std::nullopt);
}

}  // namespace
