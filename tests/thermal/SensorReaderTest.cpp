// Discovery and sampling of temperature keys and fans on emulated SMC files.

#include "SmcFixture.h"
#include "TestEnv.h"
#include "smc/Smc.h"
#include "thermal/SensorReader.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> keysOf(const std::optional<TempSnapshot>& s)
{
    std::vector<std::string> out;
    if (s)
        for (const SensorReading& r : s->sensors)
            out.push_back(r.key);
    return out;
}

class Reader : public ::testing::Test {
protected:
    void TearDown() override { smc_close(); }

    // Writes the lines and points the SMC functions at them.
    void use(const std::vector<std::string>& lines)
    {
        file = SmcFixture::write(lines);
        SmcFixture::use(file);
    }
    void rewrite(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& l : lines)
            text += l + "\n";
        TestEnv::writeFile(file, text);
    }

    std::string file;
};

TEST_F(Reader, DiscoveryKeepsPlausibleTemperatureKeysOnly)
{
    use({
        "TC0P sp78 2 2a80",       // 42.5: kept
        "TC1C sp78 2 0500",       // 5.0 exactly: not kept
        "TC2C sp78 2 8200",       // 130.0 exactly: not kept
        "TC3C sp78 2 0580",       // 5.5: kept
        "TG0D flt_ 8 0000284200000000",  // "flt " of size 8: no temperature
        "TB0T ui8_ 1 28",         // an integer type: no temperature
        "TH0V fpe2 2 00a0",       // 40: kept
        "TM0P sp78 2 2a80 kfail", // fails: dropped
        "XC0P sp78 2 2a80",       // not a T key
    });
    SensorReader reader;
    const auto s = reader.sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(keysOf(s), (std::vector<std::string> {"TC0P", "TC3C", "TH0V"}));
    EXPECT_EQ(s->sensors[0].label, "CPU — proximidade");
    EXPECT_EQ(s->sensors[2].group, "Armazenamento");
    EXPECT_DOUBLE_EQ(s->sensors[0].value, 42.5);
    // One core key: the CPU value is that core's.
    EXPECT_EQ(s->cpu, 5.5);
    EXPECT_EQ(s->cpuSource, "Núcleo mais quente (1 núcleos)");
    EXPECT_TRUE(s->fans.empty());
}

TEST_F(Reader, LaterSamplesKeepTheKeysAndDropImplausibleReadings)
{
    use({"TC0P sp78 2 2a80", "TC0H sp78 2 2a80", "TC0D sp78 2 2a80", "TA0P sp78 2 2a80"});
    SensorReader reader;
    ASSERT_EQ(keysOf(reader.sample()).size(), 4u);
    // 0 and 130 are out of range now, 0.5 is in; a key added after discovery is never read.
    rewrite({"TC0P sp78 2 0000", "TC0H sp78 2 8200", "TC0D sp78 2 0080", "TA0P sp78 2 2a80", "TCMX sp78 2 3c00"});
    const auto s = reader.sample();
    EXPECT_EQ(keysOf(s), (std::vector<std::string> {"TC0D", "TA0P"}));
    EXPECT_EQ(s->cpu, 0.5);
    EXPECT_EQ(s->cpuSource, "TC0D · die da CPU");
}

TEST_F(Reader, NoListedTemperatureKeyMeansTheFallbackList)
{
    // A key count of 0 lists nothing; the fallback keys are probed by name.
    use({"#KEY ui32 4 00000000", "TC0P sp78 2 3000", "TZ9Z sp78 2 3000", "Tp0T flt_ 4 00004842", "TB0T ui8_ 1 28"});
    SensorReader reader;
    const auto s = reader.sample();
    EXPECT_EQ(keysOf(s), (std::vector<std::string> {"TC0P", "Tp0T"}));  // in the fallback order
    EXPECT_EQ(reader.sensorKeys()[1].type, "flt ");
    EXPECT_DOUBLE_EQ(s->sensors[1].value, 50.0);
}

TEST_F(Reader, DiscoveryRunsOnceEvenWhenItFindsNothing)
{
    use({"FNum ui8_ 1 01", "F0Ac fpe2 2 1c2c"});
    SensorReader reader;
    const auto s = reader.sample();
    ASSERT_TRUE(s);  // fans alone make a sample
    EXPECT_TRUE(s->sensors.empty());
    EXPECT_FALSE(s->cpu);
    EXPECT_EQ(s->cpuSource, "—");
    EXPECT_TRUE(reader.discovered());
    rewrite({"FNum ui8_ 1 01", "F0Ac fpe2 2 1c2c", "TC0P sp78 2 3000"});
    EXPECT_TRUE(reader.sample()->sensors.empty());
}

TEST_F(Reader, FansUpToEightAndOnlyThoseWhoseSpeedReads)
{
    std::vector<std::string> lines = {"FNum ui8_ 1 0a", "TC0P sp78 2 3000"};
    for (int i = 0; i < 10; ++i) {
        const std::string k = "F" + std::to_string(i);
        lines.push_back(k + "Ac fpe2 2 1c2c" + (i == 1 ? " kfail" : ""));
        if (i != 2)
            lines.push_back(k + "Mn fpe2 2 1c20");
        lines.push_back(k + "Mx fpe2 2 5c9c");
    }
    use(lines);
    SensorReader reader;
    const auto s = reader.sample();
    ASSERT_TRUE(s);
    std::vector<int> indices;
    for (const FanReading& f : s->fans)
        indices.push_back(f.index);
    EXPECT_EQ(indices, (std::vector<int> {0, 2, 3, 4, 5, 6, 7}));
    EXPECT_DOUBLE_EQ(s->fans[0].rpm, 1803);
    EXPECT_EQ(s->fans[0].min, 1800.0);
    EXPECT_EQ(s->fans[0].max, 5927.0);
    EXPECT_FALSE(s->fans[1].min);  // fan 2 has no minimum key
}

TEST_F(Reader, FanCountThatIsNoCountGivesNoFans)
{
    for (const std::string& fnum : {std::string("FNum sp78 2 ff00"), std::string("FNum flt_ 4 0000c07f"),
                                    std::string("# no FNum")}) {
        use({fnum, "F0Ac fpe2 2 1c2c", "TC0P sp78 2 3000"});
        SensorReader reader;
        const auto s = reader.sample();
        ASSERT_TRUE(s) << fnum;
        EXPECT_TRUE(s->fans.empty()) << fnum;
    }
}

TEST_F(Reader, NothingReadOrNoSmcGivesNoSample)
{
    use({"XXXX ui8_ 1 00"});
    EXPECT_FALSE(SensorReader().sample());
    use({"!openfail"});
    EXPECT_FALSE(SensorReader().sample());
}

// A sample tells whether the fans' minimums could be written: the tab offers fan control on that alone,
// since a read-only minimum still reads like a writable one.
TEST_F(Reader, ASampleSaysWhetherTheFansCanBeWritten)
{
    const struct {
        std::string f0, f1;
        bool writable;
    } cases[] = {
        {"", "", true},
        {"ro", "", true},
        {"ro", "ro", false},
        {"wfail", "kfail", false},
    };
    for (const auto& c : cases) {
        smc_close();
        use(SmcFixture::twoFans(c.f0, c.f1));
        const auto s = SensorReader().sample();
        ASSERT_TRUE(s) << c.f0 << "/" << c.f1;
        EXPECT_EQ(s->fans.size(), 2u);
        EXPECT_EQ(s->fansWritable, c.writable) << c.f0 << "/" << c.f1;
    }
}

}  // namespace
