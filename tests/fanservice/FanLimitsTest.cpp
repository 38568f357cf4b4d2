/*
 * Runs the reading of the fans against an emulated SMC and a limits file in a temporary folder. A
 * test describes the SMC as lines of key, type, size and bytes, may store earlier limits, loads
 * the fans, and then compares both the returned fans and what the file holds afterwards. The
 * emulator connection outlasts a single load, so it is closed after each test and between the
 * rounds of a loop; the next load then opens its own fixture.
 */
#include "SmcFixture.h"
#include "TestEnv.h"
#include "fanservice/FanLimits.h"
#include "platform/Plist.h"
#include "smc/Smc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class LoadFans : public ::testing::Test {
protected:
    // The Tidelark folder inside is not made here, so a first run has to create it along with the
    // file.
    void SetUp() override { limits = TestEnv::makeFolder("limits") + "/Tidelark/ventoinha-fabrica.plist"; }
    void TearDown() override { smc_close(); }

    std::vector<Fan> load(const std::vector<std::string>& lines)
    {
        SmcFixture::use(SmcFixture::write(lines));
        return loadFans(limits);
    }

    void store(PlistValue::Dictionary entries)
    {
        // The folder is needed first, since no load has run yet to create it.
        TestEnv::makeDirs(limits.substr(0, limits.rfind('/')));
        ASSERT_TRUE(Plist::writeFileAtomically(limits, PlistValue::makeDictionary(std::move(entries))));
    }

    std::optional<double> stored(const std::string& key)
    {
        // No file, no such key and a value that is not a number all come back as none.
        auto root = Plist::readFile(limits);
        if (!root)
            return std::nullopt;
        const PlistValue* v = root->get(key);
        return v ? v->asReal() : std::nullopt;
    }

    std::string limits;
};

// One fan, with fpe2 values whose last two bits are the fraction: the default maximum 5dc0 is
// 24000 / 4 = 6000 RPM, and a minimum of 12c0 is 4800 / 4 = 1200.
std::vector<std::string> fansWithMinimum(const std::string& f0MinHex, const std::string& f0MaxHex = "5dc0")
{
    return {"FNum ui8_ 1 01", "F0Mn fpe2 2 " + f0MinHex, "F0Mx fpe2 2 " + f0MaxHex};
}

}  // namespace

TEST_F(LoadFans, FirstRunTakesTheCurrentMinimumAndCreatesTheFile)
{
    const auto fans = load(SmcFixture::twoFans());
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(fans[0].index, 0);
    EXPECT_EQ(fans[0].factoryMin, 1800);
    EXPECT_EQ(fans[0].max, 5927);
    EXPECT_EQ(fans[0].type, "fpe2");
    EXPECT_EQ(fans[0].size, 2u);
    EXPECT_EQ(fans[1].max, 6221);
    EXPECT_EQ(stored("0"), 1800);
    EXPECT_EQ(stored("1"), 1800);
    struct stat st {};
    ASSERT_EQ(stat(limits.c_str(), &st), 0);
    // Everybody may read the file, but its owner alone may write it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LoadFans, AStoredMinimumWinsOverOneStillRaised)
{
    // The stored 1800 must win over the 3000 now in the SMC. Taking the current value would make a
    // raised minimum the factory one for good.
    store({{"0", PlistValue::makeReal(1800)}, {"7", PlistValue::makeReal(999)}});
    const auto fans = load(fansWithMinimum("2ee0"));  // 3000 RPM left raised by an earlier run
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].factoryMin, 1800);
    EXPECT_EQ(stored("7"), 999);  // keys of other fans stay
}

TEST_F(LoadFans, AnUnusableStoredValueIsReplacedAndTheFileCorrected)
{
    // Current minimum 1200, maximum 6000.
    for (double bad : {0.0, -5.0, 7000.0}) {
        // Zero and a negative speed are no minimum, and 7000 lies above the maximum of 6000. In
        // each case the current minimum replaces it.
        store({{"0", PlistValue::makeReal(bad)}});
        const auto fans = load(fansWithMinimum("12c0", "5dc0"));
        ASSERT_EQ(fans.size(), 1u) << bad;
        EXPECT_EQ(fans[0].factoryMin, 1200) << bad;
        EXPECT_EQ(stored("0"), 1200) << bad;
        smc_close();
    }
}

TEST_F(LoadFans, AFileOfAnotherShapeCountsAsEmpty)
{
    // Three ways to be unusable: no property list, a list whose root is an array, and a text where
    // a number belongs.
    for (const char* text : {"not a plist", "<plist><array/></plist>",
                             "<plist><dict><key>0</key><string>1500</string></dict></plist>"}) {
        TestEnv::writeFile(limits, text);
        const auto fans = load(fansWithMinimum("12c0"));
        ASSERT_EQ(fans.size(), 1u) << text;
        EXPECT_EQ(fans[0].factoryMin, 1200) << text;
        EXPECT_EQ(stored("0"), 1200) << text;
        smc_close();
    }
}

TEST_F(LoadFans, UnchangedValuesLeaveTheFileAlone)
{
    // Stored as an integer, though loading works with reals. Equal values must count as unchanged
    // whatever their type.
    store({{"0", PlistValue::makeInteger(1200)}});
    struct stat before {};
    ASSERT_EQ(stat(limits.c_str(), &before), 0);
    load(fansWithMinimum("12c0"));
    struct stat after {};
    ASSERT_EQ(stat(limits.c_str(), &after), 0);
    // An atomic write puts a new file in the old one's place, so the same inode shows that nothing
    // was written, not even the same content.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(LoadFans, AtMostFourFansAndOnlyUsableOnes)
{
    // Six fans are announced. Numbers 4 and 5 lie beyond the limit and 1 has no usable maximum,
    // which leaves 0, 2 and 3: the limit applies to fan numbers, so fan 4 does not move up into
    // the free place.
    std::vector<std::string> lines = {"FNum ui8_ 1 06"};
    for (int i = 0; i < 6; ++i) {
        const std::string k = "F" + std::to_string(i);
        lines.push_back(k + "Mn fpe2 2 1c20");
        lines.push_back(k + "Mx fpe2 2 " + std::string(i == 1 ? "0000" : "5c9c"));  // fan 1: maximum 0
    }
    const auto fans = load(lines);
    ASSERT_EQ(fans.size(), 3u);
    EXPECT_EQ(fans[0].index, 0);
    EXPECT_EQ(fans[1].index, 2);
    EXPECT_EQ(fans[2].index, 3);
    EXPECT_FALSE(stored("1"));
    EXPECT_FALSE(stored("4"));
}

TEST_F(LoadFans, AMaximumThatIsNoNumberLeavesTheFanOut)
{
    // The flt bytes are little-endian: 0000c07f is 7fc00000, not a number, and 0000807f is
    // 7f800000, infinity. The minimums are a sound 1800 in both formats, so the maximum alone
    // rules the fans out.
    const auto fans = load({"FNum ui8_ 1 02", "F0Mn fpe2 2 1c20", "F0Mx flt_ 4 0000c07f", "F1Mn flt_ 4 0000e144",
                            "F1Mx flt_ 4 0000807f"});
    EXPECT_TRUE(fans.empty());  // NaN, then infinity
    EXPECT_FALSE(stored("0"));
}

TEST_F(LoadFans, NoSmcOrNoFanCountMeansNoFansAndNoFile)
{
    SmcFixture::use(SmcFixture::write({"!openfail"}));
    EXPECT_TRUE(loadFans(limits).empty());
    smc_close();
    // The fan's keys are there but FNum is not, and without a count no fan is looked for.
    EXPECT_TRUE(load({"F0Mn fpe2 2 1c20", "F0Mx fpe2 2 5c9c"}).empty());
    struct stat st {};
    // Neither load found a fan, so neither may leave a file behind.
    EXPECT_NE(stat(limits.c_str(), &st), 0);
}

TEST(ReadKey, DecodesWithTheKeysOwnTypeAndSize)
{
    // The same reader handles both formats: 00804845 is the little-endian float 45488000, or 3208,
    // and 12b0 is 4784 / 4 = 1196.
    SmcFixture::use(SmcFixture::write({"F0Ac flt_ 4 00804845", "F0Mn fpe2 2 12b0", "TC0P sp78 2 3c00"}));
    auto flt = readKey("F0Ac");
    ASSERT_TRUE(flt);
    EXPECT_EQ(flt->value, 3208);
    // The fixture writes the type's trailing space as an underscore; the reader returns the real
    // four characters.
    EXPECT_EQ(flt->type, "flt ");
    EXPECT_EQ(flt->size, 4u);
    EXPECT_EQ(readKey("F0Mn")->value, 1196);
    // This key exists, but its type is not one readKey decodes, so it gives none just like the
    // missing key below.
    EXPECT_FALSE(readKey("TC0P"));
    EXPECT_FALSE(readKey("F9Mn"));
    smc_close();
}
