/*
 * Feeds intact, cut short and damaged bytes to the Mach-O and property list readers and checks
 * that they answer with a value or with nothing, without crashing. The inputs come from Fixtures
 * and mostly stay in memory; the last test writes app bundles to a folder and looks up their team
 * through CodeSigning::teamID. An empty optional stands for no result, whether the input is
 * unsigned, malformed or missing. The random tests use fixed seeds, so a failing round comes back
 * on the next run.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "platform/MachO.h"
#include "platform/Plist.h"
#include "removal/CodeSigning.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using Fixtures::MachOOptions;

struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> team;
};

TEST(MachO, ReadsTheTeamOfThinAndFatBinaries)
{
    // A team of its own shows which slice of a fat file was read: picking the first slice in the
    // Intel case would give ZZZZZ99999 instead of ABCDE12345.
    MachOOptions other;
    other.team = "ZZZZZ99999";
    MachOOptions old;
    old.codeDirectoryVersion = 0x20100;  // before the team offset existed
    MachOOptions noTeam;
    noTeam.team = std::nullopt;
    MachOOptions unsigned_;
    unsigned_.signature = false;
    MachOOptions bigEndian;
    bigEndian.bigEndian = true;
    MachOOptions thin32;
    thin32.is64 = false;

    const std::vector<Case> cases = {
        {"thin 64-bit", Fixtures::machO(), "ABCDE12345"},
        {"thin 32-bit", Fixtures::machO(thin32), "ABCDE12345"},
        {"thin big-endian", Fixtures::machO(bigEndian), "ABCDE12345"},
        {"CodeDirectory older than 0x20200", Fixtures::machO(old), std::nullopt},
        {"no team offset", Fixtures::machO(noTeam), std::nullopt},
        {"no code signature", Fixtures::machO(unsigned_), std::nullopt},
        {"fat: the Intel slice wins over an earlier one",
         Fixtures::fatMachO({{Fixtures::kCpuArm64, Fixtures::machO(other)}, {Fixtures::kCpuX86_64, Fixtures::machO()}}),
         "ABCDE12345"},
        {"fat without an Intel slice: the first", Fixtures::fatMachO({{Fixtures::kCpuArm64, Fixtures::machO(other)}}),
         "ZZZZZ99999"},
        {"fat 64-bit table", Fixtures::fatMachO({{Fixtures::kCpuX86_64, Fixtures::machO()}}, true), "ABCDE12345"},
        {"empty", "", std::nullopt},
        {"text file", "#!/bin/sh\necho hello\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MachO::teamIdentifier(c.bytes), c.team) << c.what;
}

TEST(MachO, EveryTruncationGivesNothing)
{
    const std::string thin = Fixtures::machO();
    const std::string fat = Fixtures::fatMachO({{Fixtures::kCpuX86_64, thin}});
    for (const std::string& whole : {thin, fat}) {
        // The full file must yield a team first, or the failures of its shorter prefixes would
        // prove nothing.
        ASSERT_TRUE(MachO::teamIdentifier(whole).has_value());
        // The team string is the last thing in the signature; any shorter file misses part of it.
        const size_t signedEnd = whole == thin ? thin.size() : 4096 + thin.size();
        // Starts at the empty file and stops one byte short of the signature's end. In the fat
        // file the slice begins at offset 4096, so cuts before and inside the slice are both
        // tried.
        for (size_t n = 0; n < signedEnd; ++n)
            EXPECT_FALSE(MachO::teamIdentifier(std::string_view(whole).substr(0, n)).has_value()) << n;
    }
}

TEST(MachO, GarbageAndMutatedBinariesNeverCrash)
{
    // Under the sanitizer build any read out of bounds fails this test.
    std::mt19937 random(20240601);
    // One seed per container layout, so the damage reaches the thin header and both forms of the
    // fat table.
    const std::string seeds[] = {Fixtures::machO(), Fixtures::fatMachO({{Fixtures::kCpuX86_64, Fixtures::machO()}}),
                                 Fixtures::fatMachO({{Fixtures::kCpuX86_64, Fixtures::machO()}}, true)};
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 4000; ++round) {
            std::string bytes = seed;
            // One to eight writes. Two may hit the same byte or store the value already there, so
            // a round can still hold a readable team.
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int f = 0; f < flips; ++f) {
                const size_t at = random() % bytes.size();
                // Mostly large values, which make offsets and counts point far away.
                bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xff : random() & 0xff);
            }
            if (random() % 4 == 0)
                bytes.resize(random() % bytes.size());
            auto team = MachO::teamIdentifier(bytes);
            // A team that survives the damage must still be visible ASCII, 0x21 to 0x7e. Bytes
            // from 0x80 up fail the check whether char is signed or not.
            if (team) {
                EXPECT_FALSE(team->empty());
                for (char c : *team)
                    EXPECT_TRUE(c > 0x20 && c < 0x7f);
            }
        }
    }
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 600, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xff);
        MachO::teamIdentifier(bytes);
    }
}

TEST(PlistReader, GarbageAndMutatedPropertyListsNeverCrash)
{
    std::mt19937 random(7);
    PlistValue d = Fixtures::info("com.example.app", "Example", "1.0");
    PlistValue list = PlistValue::makeArray();
    list.append(PlistValue::makeString("/Applications/Example.app/Contents/MacOS/x"));
    list.append(PlistValue::makeInteger(42));
    d.set("ProgramArguments", list);
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    d.set("Data", PlistValue::makeData(std::string("\x00\x01\x02", 3)));
    const std::string seeds[] = {Plist::toBinary(d), Plist::toXml(d)};
    for (const std::string& seed : seeds) {
        ASSERT_TRUE(Plist::parse(seed).has_value());
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = seed;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                bytes[random() % bytes.size()] = static_cast<char>(random() & 0xff);
            if (random() % 4 == 0)
                bytes.resize(random() % bytes.size());
            // Either outcome is accepted. Reading a key from a surviving dictionary also exercises
            // the parsed tree, where damage may have changed the key or its value.
            auto v = Plist::parse(bytes);
            if (v && v->isDictionary())
                v->string("CFBundleIdentifier");
        }
    }
}

TEST(PlistReader, TextWithANulCharacterIsRefusedInsteadOfAborting)
{
    // The parsing library asserts on such text; a hostile Info.plist must not end the program.
    auto withNul = [](const char* key, const char* value) {
        PlistValue d = PlistValue::makeDictionary();
        d.set(key, PlistValue::makeString(value));
        // A NUL cannot go in through the const char* argument, which would end there, so it is
        // patched in after writing. The binary format stores this text as big-endian UTF-16, where
        // two U+00E9 give the bytes 00 e9 00 e9.
        std::string bytes = Plist::toBinary(d);
        const size_t at = bytes.find(std::string("\x00\xe9\x00\xe9", 4));
        // If the pattern were not found, the bytes would stay valid and the refusal expected below
        // would fail, so a miss does not go unnoticed.
        if (at != std::string::npos)
            bytes[at + 1] = '\0';  // U+00E9 becomes U+0000
        return bytes;
    };
    // NUL in a key, in a value and in XML text. The 95 is the length of the whole literal,
    // counting the NUL as one; without it the string would stop after the b.
    const std::string hostile[] = {
        withNul("\xc3\xa9\xc3\xa9", "x"),
        withNul("key", "\xc3\xa9\xc3\xa9"),
        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b\0c</string></dict></plist>", 95),
    };
    for (const std::string& bytes : hostile)
        EXPECT_FALSE(Plist::parse(bytes).has_value());
    // A terminating NUL after the text is tolerated.
    const std::string xml = Plist::toXml(Fixtures::info("com.example.app"));
    EXPECT_EQ(Plist::parse(xml + std::string(1, '\0'))->string("CFBundleIdentifier"), "com.example.app");
}

TEST(CodeSigning, ReadsTheBundlesMainExecutable)
{
    const std::string folder = TestEnv::makeFolder("apps");
    PlistValue named = Fixtures::info("com.example.named");
    named.set("CFBundleExecutable", PlistValue::makeString("RealBinary"));
    const std::string withName = Fixtures::makeApp(folder, {"Named.app", named, true, std::nullopt, Fixtures::machO()});
    // Gets an empty PlistValue instead of a filled dictionary, and the team is still expected, so
    // finding the executable cannot depend on CFBundleExecutable.
    const std::string byBundleName =
        Fixtures::makeApp(folder, {"Plain.app", PlistValue(), false, std::nullopt, Fixtures::machO()});
    PlistValue escaping = Fixtures::info("com.example.escape");
    escaping.set("CFBundleExecutable", PlistValue::makeString("../../Named.app/Contents/MacOS/RealBinary"));
    const std::string escape = Fixtures::makeApp(folder, {"Escape.app", escaping, false, std::nullopt, std::nullopt});
    const std::string empty = Fixtures::makeApp(folder, {"Empty.app", Fixtures::info("com.example.empty")});

    EXPECT_EQ(CodeSigning::teamID(withName), "ABCDE12345");
    EXPECT_EQ(CodeSigning::teamID(byBundleName), "ABCDE12345");
    EXPECT_EQ(CodeSigning::teamID(escape), std::nullopt);
    EXPECT_EQ(CodeSigning::teamID(empty), std::nullopt);
    EXPECT_EQ(CodeSigning::teamID(folder + "/Missing.app"), std::nullopt);
    // A path straight to an executable file works as well as a bundle path.
    EXPECT_EQ(CodeSigning::teamID(withName + "/Contents/MacOS/RealBinary"), "ABCDE12345");
}

}  // namespace
