/*
 * Checks what SystemInfo reports about a machine by letting it read made-up folder trees in place
 * of the real /sys, /proc, /etc and system root. A test writes only the files it needs into a
 * Machine, then calls gather() for the whole result or one of the static readers for a single
 * value. Files left out are part of the test, since they make the code fall back to the next
 * source or to a default. The expected texts are Portuguese, so the language must be set to it
 * before they are compared.
 */
#include "text/Localization.h"
#include "app/SystemInfo.h"

#include "TestEnv.h"
#include "platform/Plist.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Opt = std::optional<std::string>;

// A fake kernel tree (/sys, /proc, /etc) and a fake system root.
struct Machine {
    // Every Machine asks for its own pair of folders, and the fallback tests count on finding
    // nothing in them that they did not write.
    std::string host = TestEnv::makeFolder("host");
    std::string root = TestEnv::makeFolder("sysroot");

    void file(const std::string& path, const std::string& bytes) { TestEnv::writeFile(host + path, bytes); }
    void rootFile(const std::string& path, const std::string& bytes) { TestEnv::writeFile(root + path, bytes); }

    void oclp(const std::string& data)
    {
        // Linux shows a firmware variable as a file whose first four bytes are its attributes,
        // with the data after them. The filler bytes stand for those attributes, so the argument
        // is the data alone.
        file("/sys/firmware/efi/efivars/OCLP-Version-4d1fda02-38c7-4a6a-9cc6-4bcca8b30102", std::string(4, '\x07') + data);
    }

    // Writes the property list used when the profiler gives no name. It nests the model
    // identifier, "_LOCALIZABLE_" and "model", and the tests expect this entry to come out as
    // "MacBook Pro (MacBookPro11,3)".
    void machineAttributes()
    {
        PlistValue localizable = PlistValue::makeDictionary();
        localizable.set("model", PlistValue::makeString("MacBook Pro"));
        PlistValue entry = PlistValue::makeDictionary();
        entry.set("_LOCALIZABLE_", localizable);
        PlistValue all = PlistValue::makeDictionary();
        all.set("MacBookPro11,3", entry);
        rootFile("/System/Library/PrivateFrameworks/ServerInformation.framework/Versions/A/Resources/en.lproj/"
                 "SIMachineAttributes.plist",
                 Plist::toXml(all));
    }

    // Both roots point into the test folders, so nothing is read from the real machine's trees.
    // Without an argument there is no profiler data at all, which differs from a profiler with no
    // names in it.
    SystemInfo gather(std::optional<PlistValue> profiler = std::nullopt) const
    {
        SystemInfo::Sources s;
        s.hostRoot = host;
        s.systemRoot = root;
        s.systemProfiler = std::move(profiler);
        return SystemInfo::gather(s);
    }
};

// cpuinfo blocks: (processor, physical id, core id); a negative id leaves the line out.
std::string cpuinfo(const std::vector<std::array<int, 3>>& processors, const std::string& model = "Intel(R) Core(TM) i7-4870HQ CPU @ 2.50GHz")
{
    std::string out;
    for (const auto& p : processors) {
        out += "processor\t: " + std::to_string(p[0]) + "\n";
        out += "vendor_id\t: GenuineIntel\nmodel name\t: " + model + "\n";
        if (p[1] >= 0)
            out += "physical id\t: " + std::to_string(p[1]) + "\n";
        if (p[2] >= 0)
            out += "core id\t\t: " + std::to_string(p[2]) + "\n";
        // The empty line ends the block of one processor, as in the real file.
        out += "flags\t\t: fpu vme de pse\n\n";
    }
    return out;
}

// Builds the profiler's property list, with the names in a dictionary under "CPU Names". Its keys
// start with the end of a serial number, as in "ABCD-en-US_US".
PlistValue profilerWith(const std::vector<std::pair<std::string, PlistValue>>& names)
{
    PlistValue dict = PlistValue::makeDictionary();
    for (const auto& [k, v] : names)
        dict.set(k, v);
    PlistValue suite = PlistValue::makeDictionary();
    suite.set("CPU Names", dict);
    return suite;
}

PlistValue text(const char* s) { return PlistValue::makeString(s); }

TEST(SystemInfo, GathersEveryFieldFromTheMachine)
{
    Localization::set(AppLanguage::pt);
    Machine m;
    m.file("/sys/class/dmi/id/product_name", "MacBookPro11,3\n");
    m.file("/sys/class/dmi/id/product_serial", "C02XK1ZZABCD\n");
    // Two cores with two threads each.
    m.file("/proc/cpuinfo", cpuinfo({{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}}));
    // The block size is hexadecimal: 0x8000000 is 134217728 bytes, and 128 blocks of it make the
    // 17179869184 bytes, or 16 GiB, expected below. Read as decimal it would give a far smaller
    // total.
    m.file("/sys/devices/system/memory/block_size_bytes", "8000000\n");
    for (int i = 0; i < 128; ++i)
        TestEnv::makeDirs(m.host + "/sys/devices/system/memory/memory" + std::to_string(i));
    TestEnv::makeDirs(m.host + "/sys/devices/system/memory/power");  // not a block
    // PRETTY_NAME is there to show that it is not used: the expected text joins NAME and
    // VERSION_ID and has no "(bookworm)".
    m.file("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                              "VERSION_ID=\"12\"\nID=debian\n");
    // The length is given so that the closing zero byte becomes part of the data; a plain literal
    // would stop before it. The version is expected without that byte.
    m.oclp(std::string("1.5.0\0", 6));
    m.rootFile("/System/Library/CoreServices/OpenCore-Legacy-Patcher.plist", "");

    const SystemInfo info = m.gather(profilerWith({{"ABCD-en-US_US", text("MacBook Pro (Retina, 15-inch, Mid 2014)")}}));
    EXPECT_EQ(info.model, "MacBookPro11,3");
    EXPECT_EQ(info.marketingName, Opt("MacBook Pro (Retina, 15-inch, Mid 2014)"));
    EXPECT_EQ(info.displayName(), "MacBook Pro (Retina, 15-inch, Mid 2014)");
    EXPECT_EQ(info.cpu, "Intel Core i7-4870HQ CPU @ 2.50GHz");
    // Four processors, but just two different pairs of socket and core: (0, 0) and (0, 1).
    EXPECT_EQ(info.cores, "2 núcleos");
    EXPECT_EQ(info.memoryBytes, 17179869184u);
    EXPECT_EQ(info.memoryText(), "16 GB de RAM");
    EXPECT_EQ(info.osVersion, "Debian GNU/Linux 12");
    EXPECT_EQ(info.oclpVersion, Opt("1.5.0"));
    EXPECT_TRUE(info.rootPatched);
    EXPECT_TRUE(info.usesOCLP());
}

TEST(SystemInfo, AnEmptyMachineFallsBackOnEveryField)
{
    // Set here as well, so that the test does not depend on the language another one left behind.
    Localization::set(AppLanguage::pt);
    Machine m;
    const SystemInfo info = m.gather();
    EXPECT_EQ(info.model, "Mac");
    EXPECT_EQ(info.marketingName, std::nullopt);
    EXPECT_EQ(info.displayName(), "Mac");
    EXPECT_EQ(info.cpu, "Intel");
    EXPECT_EQ(info.memoryBytes, 0u);
    EXPECT_EQ(info.memoryText(), "0 GB de RAM");
    EXPECT_EQ(info.osVersion, "Linux");
    EXPECT_EQ(info.oclpVersion, std::nullopt);
    EXPECT_FALSE(info.rootPatched);
    EXPECT_FALSE(info.usesOCLP());
    // The process's own processor count stands in for the cores.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(info.cores, online == 1 ? "1 núcleo" : std::to_string(online) + " núcleos");
}

TEST(SystemInfo, CPUNameLosesTrademarksAndOneSpaceOfEachPair)
{
    // Each pair of spaces becomes one, in a single pass from the left. Four spaces are two pairs
    // and leave two; three are one pair and a single space, which also leave two. A missing brand
    // becomes "Intel".
    const std::pair<Opt, std::string> cases[] = {
        {"Intel(R) Core(TM) i7 CPU @ 2.50GHz", "Intel Core i7 CPU @ 2.50GHz"},
        {"Intel(R) Xeon(R) CPU  E5-2680 v4", "Intel Xeon CPU E5-2680 v4"},
        {"A   B", "A  B"},  // one pass: three spaces leave two
        {"A    B", "A  B"},
        {std::nullopt, "Intel"},
    };
    for (const auto& [brand, expected] : cases)
        EXPECT_EQ(SystemInfo::cleanedCPUName(brand), expected) << brand.value_or("-");
}

TEST(SystemInfo, CPUBrandIsTheFirstModelNameTrimmed)
{
    Machine m;
    // The second block has another name, to show that the first one wins. The spaces around the
    // value are extra and must go.
    m.file("/proc/cpuinfo", "processor\t: 0\nmodel name\t:   AMD EPYC 7B13  \n\nprocessor\t: 1\nmodel name\t: Other\n");
    EXPECT_EQ(SystemInfo::cpuBrand(m.host), Opt("AMD EPYC 7B13"));
}

TEST(SystemInfo, MarketingNameFromTheProfilerOrTheMachineAttributes)
{
    Machine m;
    m.machineAttributes();
    const std::string model = "MacBookPro11,3";
    // The keys are matched against the end of the serial number: "C02XK1ZZABCD" ends in "ABCD" and
    // picks "First", while "C02XK1ZZWXYZ" picks "Second".
    const PlistValue two = profilerWith({{"ABCD-en-US_US", text("First")}, {"WXYZ-pt-BR_BR", text("Second")}});
    const PlistValue twoOther = profilerWith({{"QQQQ-en-US_US", text("First")}, {"WXYZ-pt-BR_BR", text("Second")}});
    const PlistValue single = profilerWith({{"QQQQ-en-US_US", text("Only")}});
    const PlistValue notText = profilerWith({{"ABCD-en-US_US", text("First")}, {"X", PlistValue::makeInteger(1)}});
    const PlistValue later = profilerWith({{"QQQQ-x", text("No")}, {"BCD-pt", text("Three letters")}});
    struct Case {
        Opt serial;
        std::optional<PlistValue> profiler;
        Opt expected;
    };
    // The part taken from the serial must stand at the start of a key: "BCD-" also occurs inside
    // "ABCD-en-US_US", yet that key is not accepted. A single entry is used even without a match,
    // but only when the serial has a usable length, so the 10-character one goes on to the machine
    // attributes.
    const Case cases[] = {
        {"C02XK1ZZABCD", two, "First"},
        {"C02XK1ZZWXYZ", two, "Second"},
        {"C02XK1ZZABCD", single, "Only"},                          // a single entry that matches nothing
        {"C02XK1ZZABCD", twoOther, "MacBook Pro (MacBookPro11,3)"}, // several entries, no match
        {"C02XK1ZZABCD", notText, "MacBook Pro (MacBookPro11,3)"},  // a value that is not text
        {"C02XK1ZABCD", later, "Three letters"},                     // 11 characters: the last 3
        {"C02XK1ZABCD", two, "MacBook Pro (MacBookPro11,3)"},        // "BCD-" matches neither key
        {"ABCDEFGHIJ", single, "MacBook Pro (MacBookPro11,3)"},      // 10 characters is too short
        {std::nullopt, two, "MacBook Pro (MacBookPro11,3)"},
        {"C02XK1ZZABCD", std::nullopt, "MacBook Pro (MacBookPro11,3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemInfo::marketingNameFrom(c.serial, c.profiler, model, m.root), c.expected)
            << c.serial.value_or("-");
    // This model has no entry in the machine attributes either, so no source is left and there is
    // no name.
    EXPECT_EQ(SystemInfo::marketingNameFrom(std::nullopt, std::nullopt, "iMac20,1", m.root), std::nullopt);
}

TEST(SystemInfo, LiveSourcesReadTheSystemProfilerSuiteInTheHomeFolder)
{
    const PlistValue suite = profilerWith({{"ABCD-en-US_US", text("MacBook Pro")}});
    TestEnv::makeDirs(TestEnv::home() + "/Library/Preferences");
    // The file has to be in place before Sources::live() is called below, because that call is
    // what reads it.
    ASSERT_TRUE(Plist::writeFileAtomically(TestEnv::home() + "/Library/Preferences/com.apple.SystemProfiler.plist",
                                           suite));
    const SystemInfo::Sources live = SystemInfo::Sources::live();
    // Fatal, because the next line looks inside the optional.
    ASSERT_TRUE(live.systemProfiler);
    EXPECT_EQ(*live.systemProfiler, suite);
    EXPECT_EQ(live.systemRoot, TestEnv::root());
}

TEST(SystemInfo, CoresFromCoreIdsOnlineCPUsAndPerformanceLevels)
{
    {
        Machine m;  // no core ids: the online list decides
        m.file("/proc/cpuinfo", cpuinfo({{0, -1, -1}, {1, -1, -1}}));
        // The list names CPUs 0, 1, 2, 3 and 6, which makes five. The two processors in cpuinfo
        // are not counted, as they carry no core ids.
        m.file("/sys/devices/system/cpu/online", "0-3,6\n");
        EXPECT_EQ(SystemInfo::physicalCores(m.host), std::optional<int>(5));
        EXPECT_EQ(m.gather().cores, "5 núcleos");
    }
    {
        Machine m;  // two sockets with the same core ids
        // Cores are told apart by socket and core id together; the core id alone would merge these
        // two into one.
        m.file("/proc/cpuinfo", cpuinfo({{0, 0, 0}, {1, 1, 0}}));
        EXPECT_EQ(SystemInfo::physicalCores(m.host), std::optional<int>(2));
    }
    {
        Machine m;
        m.file("/proc/cpuinfo", cpuinfo({{0, 0, 0}}));
        EXPECT_EQ(m.gather().cores, "1 núcleo");
    }
    {
        // A hybrid CPU: two performance cores with two threads each, four efficiency cores.
        Machine m;
        // CPUs 0 to 3 share core ids 0 and 4, so they are two cores, and CPUs 4 to 7 have ids 8 to
        // 11, so they are four. The levels must count cores and not CPUs, or the first would come
        // out as four.
        m.file("/proc/cpuinfo",
               cpuinfo({{0, 0, 0}, {1, 0, 0}, {2, 0, 4}, {3, 0, 4}, {4, 0, 8}, {5, 0, 9}, {6, 0, 10}, {7, 0, 11}}));
        m.file("/sys/devices/cpu_core/cpus", "0-3\n");
        m.file("/sys/devices/cpu_atom/cpus", "4-7\n");
        EXPECT_EQ(SystemInfo::perfLevelCores(m.host), (std::optional<std::pair<int, int>>({2, 4})));
        EXPECT_EQ(m.gather().cores, "6 núcleos (2 de desempenho + 4 de eficiência)");
    }
    {
        Machine m;  // only one level present: no performance levels
        m.file("/proc/cpuinfo", cpuinfo({{0, 0, 0}, {1, 0, 1}}));
        // With the other level's list missing there is no pair to report, and the text falls back
        // to the plain count of two cores.
        m.file("/sys/devices/cpu_core/cpus", "0-1\n");
        EXPECT_EQ(SystemInfo::perfLevelCores(m.host), std::nullopt);
        EXPECT_EQ(m.gather().cores, "2 núcleos");
    }
}

TEST(SystemInfo, MemoryFromBlocksElseMemTotal)
{
    {
        Machine m;
        // 16318480 kB is about 15.56 GiB, since part of the memory is not counted in MemTotal, and
        // the text rounds it to 16.
        m.file("/proc/meminfo", "MemTotal:       16318480 kB\nMemFree:         1000 kB\n");
        EXPECT_EQ(SystemInfo::installedMemory(m.host), std::optional<uint64_t>(16318480ull * 1024));
        EXPECT_EQ(m.gather().memoryText(), "16 GB de RAM");
    }
    {
        Machine m;  // a block size without blocks falls back too
        m.file("/sys/devices/system/memory/block_size_bytes", "8000000\n");
        // MemTotal comes second here, so it has to be found by its name and not by its position.
        // Its 1024 kB are 1048576 bytes.
        m.file("/proc/meminfo", "MemFree: 5 kB\nMemTotal: 1024 kB\n");
        EXPECT_EQ(SystemInfo::installedMemory(m.host), std::optional<uint64_t>(1024 * 1024));
    }
    {
        Machine m;
        // With neither blocks nor MemTotal the reader returns no value, not zero. It is gather()
        // that turns a missing size into 0 bytes, as the empty machine shows.
        m.file("/proc/meminfo", "MemFree: 5 kB\n");
        EXPECT_EQ(SystemInfo::installedMemory(m.host), std::nullopt);
    }
}

TEST(SystemInfo, MemoryTextRoundsHalvesAwayFromZero)
{
    // The sizes are divided by 1024 three times and rounded to whole numbers. 1610612736 bytes are
    // exactly 1.5 and go up to 2, while 536870911 is one byte short of a half and goes down to 0.
    const std::pair<uint64_t, std::string> cases[] = {
        {17179869184ull, "16 GB de RAM"},
        {12884901888ull, "12 GB de RAM"},
        {8589934592ull, "8 GB de RAM"},
        {1610612736ull, "2 GB de RAM"},  // 1.5 GiB
        {536870911ull, "0 GB de RAM"},
    };
    for (const auto& [bytes, expected] : cases) {
        SystemInfo info;
        info.memoryBytes = bytes;
        EXPECT_EQ(info.memoryText(), expected) << bytes;
    }
}

TEST(SystemInfo, OperatingSystemFromOsRelease)
{
    // Values may stand in double quotes, in single quotes or in none, and escaped quotes inside
    // them are undone. Without VERSION_ID the name stands alone, so BUILD_ID is not used; without
    // NAME the text starts with "Linux".
    const std::pair<std::string, std::string> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12"},
        {"NAME='Fedora Linux'\nVERSION_ID=39\n", "Fedora Linux 39"},
        {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
        {"# comment\nVERSION_ID=\"1.0\"\n", "Linux 1.0"},
        {"NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
    };
    for (const auto& [file, expected] : cases) {
        // A new machine for each case, so that no file from the case before can be read.
        Machine m;
        m.file("/etc/os-release", file);
        EXPECT_EQ(SystemInfo::operatingSystem(m.host), Opt(expected)) << file;
    }
    Machine vendor;  // /usr/lib/os-release when /etc has none
    vendor.file("/usr/lib/os-release", "NAME=Ubuntu\nVERSION_ID=\"24.04\"\n");
    EXPECT_EQ(vendor.gather().osVersion, "Ubuntu 24.04");
}

TEST(SystemInfo, OCLPVersionFromTheFirmwareVariable)
{
    // An empty first value means that no variable file is written, while an empty string writes
    // one with the attributes alone. The explicit lengths keep the zero bytes in the data: "
    // 1.4.3\n\0" is eight bytes, and the space, the line feed and the zero are trimmed away.
    const std::pair<std::optional<std::string>, Opt> cases[] = {
        {std::string("1.5.0"), "1.5.0"},
        {std::string(" 1.4.3\n\0", 8), "1.4.3"},
        {std::string(), std::nullopt},               // only the attribute bytes: an empty variable
        {std::string("\0\0\n ", 4), std::nullopt},   // nothing left after trimming
        {std::string("\xff\xfe"), std::nullopt},     // not UTF-8
        {std::nullopt, std::nullopt},                // no variable
    };
    for (const auto& [data, expected] : cases) {
        Machine m;
        if (data)
            m.oclp(*data);
        const SystemInfo info = m.gather();
        EXPECT_EQ(info.oclpVersion, expected);
        // No patcher property list is written here, so the answer rests on the version alone.
        EXPECT_EQ(info.usesOCLP(), expected.has_value());
    }
    Machine shortFile;  // fewer bytes than the attributes
    // Two bytes are fewer than the four of the attributes, so the reader must check the length
    // before it skips them.
    shortFile.file("/sys/firmware/efi/efivars/OCLP-Version-4d1fda02-38c7-4a6a-9cc6-4bcca8b30102", "ab");
    EXPECT_EQ(shortFile.gather().oclpVersion, std::nullopt);
}

TEST(SystemInfo, ThePatcherPropertyListAloneMeansOCLP)
{
    Machine m;
    // The file is empty on purpose: its presence is what counts, not what it holds.
    m.rootFile("/System/Library/CoreServices/OpenCore-Legacy-Patcher.plist", "");
    const SystemInfo info = m.gather();
    EXPECT_EQ(info.oclpVersion, std::nullopt);
    EXPECT_TRUE(info.rootPatched);
    EXPECT_TRUE(info.usesOCLP());
}

TEST(SystemInfo, FullDiskAccessIsProbedAtEveryCall)
{
    const std::string home = TestEnv::makeFolder("fda-home");
    // No macOS privacy database at all: nothing to be denied by.
    EXPECT_TRUE(SystemInfo::hasFullDiskAccess(home));

    // The database is there but cannot be opened (a link to nothing stands for a denied file, also for
    // root), and there is no Safari folder.
    const std::string tcc = home + "/Library/Application Support/com.apple.TCC";
    TestEnv::makeDirs(tcc);
    // The link exists but opening it fails, because its target does not. Taking away permissions
    // would not do for a test run as root, who can open the file anyway.
    ASSERT_EQ(symlink("/nonexistent/TCC.db", (tcc + "/TCC.db").c_str()), 0);
    EXPECT_FALSE(SystemInfo::hasFullDiskAccess(home));

    // Access granted: the next read says so without a restart.
    TestEnv::makeDirs(home + "/Library/Safari");
    // The database still cannot be opened, so the readable Safari folder is enough by itself. The
    // same call gave false a moment ago, which shows that the answer is not remembered.
    EXPECT_TRUE(SystemInfo::hasFullDiskAccess(home));

    const std::string readable = TestEnv::makeFolder("fda-readable");
    TestEnv::writeFile(readable + "/Library/Application Support/com.apple.TCC/TCC.db", "db");
    // Here the database can be opened and there is no Safari folder, so either of the two is
    // enough.
    EXPECT_TRUE(SystemInfo::hasFullDiskAccess(readable));
}

TEST(SystemInfo, FullDiskAccessDeniedToAnOrdinaryUser)
{
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root to act as an ordinary user";
    const std::string home = TestEnv::makeFolder("fda-denied");
    const std::string db = TestEnv::writeFile(home + "/Library/Application Support/com.apple.TCC/TCC.db", "db");
    TestEnv::makeDirs(home + "/Library/Safari");
    // Both the database and the Safari folder are closed to everyone but their owner. Leaving one
    // of them open would count as access and the answer would be true.
    chmod(db.c_str(), 0600);
    chmod((home + "/Library/Safari").c_str(), 0700);
    // The probe has to run as the ordinary user, since root passes the permission checks. Its
    // answer comes back as text, "0" for false and "1" for true.
    const auto result = TestEnv::runUnprivileged([&] { return std::to_string(SystemInfo::hasFullDiskAccess(home)); });
    // Checked first, so that a probe which did not run is not taken for a wrong answer.
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.output, "0");
}

}  // namespace
