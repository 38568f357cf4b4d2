// The kernel's hardware monitors as a read-only SMC, on fixture folders laid out as /sys/class/hwmon.

#include "SmcFixture.h"
#include "TestEnv.h"
#include "smc/Smc.h"
#include "thermal/SensorReader.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Lays out device folders in a fresh directory, points TIDELARK_HWMON_DIR at it, and checks both
// the raw key list and what SensorReader makes of it. The source is picked from environment
// variables, which belong to the whole process, so SetUp clears the other two sources and TearDown
// clears them again. A test that has opened one source calls smc_close() before it points the
// variables at another. Readings are files in thousandths of a degree, so 61000 has to arrive as
// 61.0.
class Hwmon : public ::testing::Test {
protected:
    void SetUp() override
    {
        smc_close();
        unsetenv("TIDELARK_SMC_EMULATOR");
        unsetenv("TIDELARK_APPLESMC_DIR");
        folder = TestEnv::makeFolder("hwmon");
        setenv("TIDELARK_HWMON_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        smc_close();
        // Set to another path rather than left alone, so that later tests in this process do not
        // see this test's devices.
        setenv("TIDELARK_HWMON_DIR", (TestEnv::base() + "/no-hwmon").c_str(), 1);
        unsetenv("TIDELARK_APPLESMC_DIR");
        unsetenv("TIDELARK_SMC_EMULATOR");
    }

    // One device folder: its name and "file=content" entries.
    void device(const std::string& entry, const std::string& name, const std::map<std::string, std::string>& files)
    {
        const std::string dir = folder + "/" + entry;
        TestEnv::writeFile(dir + "/name", name + "\n");
        for (const auto& [file, content] : files)
            TestEnv::writeFile(dir + "/" + file, content + "\n");
    }

    // Lists what the source already opened offers, so call smc_open() first. A key is four
    // characters; the zeroed fifth byte ends the string.
    static std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        for (uint32_t i = 0, n = smc_key_count(); i < n; ++i) {
            char key[5] = {};
            if (smc_key_at(i, key))
                out.push_back(key);
        }
        return out;
    }

    // Keyed by name, so comparisons do not depend on the order in which the reader sampled.
    static std::map<std::string, double> values(const TempSnapshot& s)
    {
        std::map<std::string, double> out;
        for (const SensorReading& r : s.sensors)
            out[r.key] = r.value;
        return out;
    }

    std::string folder;
};

TEST_F(Hwmon, IntelLaptopSensorsGetTheKeysOfTheirMeaning)
{
    device("hwmon0", "acpitz", {{"temp1_input", "27800"}});
    // Cores are numbered by position, not by the number in their label: Core 0, 4 and 8 become
    // TC0C, TC1C and TC2C. Sorted as text, temp10 would come before temp2 and TC1C would no longer
    // be 61.0.
    device("hwmon2", "coretemp", {{"temp1_label", "Package id 0"}, {"temp1_input", "55000"},
                                  {"temp2_label", "Core 0"}, {"temp2_input", "50000"},
                                  {"temp3_label", "Core 4"}, {"temp3_input", "61000"},
                                  {"temp10_label", "Core 8"}, {"temp10_input", "58500"}});
    device("hwmon3", "nvme", {{"temp1_label", "Composite"}, {"temp1_input", "40850"},
                              {"temp2_label", "Sensor 1"}, {"temp2_input", "45000"}});
    device("hwmon4", "thinkpad", {{"fan1_input", "2400"}, {"temp1_input", "48000"}, {"temp2_input", "-128000"}});
    // Device numbers are compared as numbers too. In text order hwmon10 would precede hwmon4, and
    // this 1200 RPM fan would become fan 0.
    device("hwmon10", "amdgpu", {{"temp1_label", "edge"}, {"temp1_input", "45000"},
                                 {"temp2_label", "junction"}, {"temp2_input", "51000"}, {"fan1_input", "1200"}});
    device("hwmon5", "iwlwifi_1", {{"temp1_input", "39000"}});
    device("hwmon6", "pch_cannonlake", {{"temp1_input", "47000"}});
    device("hwmon7", "BAT0", {{"temp1_input", "31000"}});
    device("hwmon8", "nct6775", {{"temp1_label", "SYSTIN"}, {"temp1_input", "30000"}});
    ASSERT_TRUE(smc_open());
    // The list is in byte order, which puts TH0V before TH0a. Tz01 is listed although its reading
    // is implausible: the reader filters by value, the key list does not.
    EXPECT_EQ(keys(), (std::vector<std::string> {"#KEY", "F0Ac", "F1Ac", "FNum", "TB0T", "TC0C", "TC0D", "TC0P",
                                                 "TC1C", "TC2C", "TG0D", "TG0J", "TH0V", "TH0a", "TPCD", "TW0P",
                                                 "Tz00", "Tz01", "Tz02"}));

    SensorReader reader;
    const auto s = reader.sample();
    ASSERT_TRUE(s);
    const auto v = values(*s);
    EXPECT_DOUBLE_EQ(v.at("TC1C"), 61.0);
    // The value passes through a float, so the expected number must be one as well: 40.85 has no
    // exact binary form, and the double literal would differ.
    EXPECT_DOUBLE_EQ(v.at("TH0V"), 40.85f);
    EXPECT_DOUBLE_EQ(v.at("TC0P"), 27.8f);
    EXPECT_FALSE(v.count("Tz01"));  // -128 °C: no plausible sensor
    // The hottest core wins over the package sensor, which reads 55.
    EXPECT_EQ(s->cpu, 61.0);
    EXPECT_EQ(s->cpuSource, "Núcleo mais quente (3 núcleos)");
    std::map<std::string, std::pair<std::string, std::string>> described;
    for (const SensorReading& r : s->sensors)
        described[r.key] = {r.label, r.group};
    EXPECT_EQ(described.at("TC0D"), std::make_pair(std::string("CPU — die"), std::string("CPU")));
    EXPECT_EQ(described.at("TH0V"), std::make_pair(std::string("SSD — controlador"), std::string("Armazenamento")));
    EXPECT_EQ(described.at("Tz00"), std::make_pair(std::string("Sensor"), std::string("Outros")));
    EXPECT_EQ(described.at("TG0J"), std::make_pair(std::string("Sensor"), std::string("GPU")));
    // Fans by device order; their speeds only.
    ASSERT_EQ(s->fans.size(), 2u);
    EXPECT_DOUBLE_EQ(s->fans[0].rpm, 2400);
    EXPECT_DOUBLE_EQ(s->fans[1].rpm, 1200);
    EXPECT_FALSE(s->fans[0].min);
    EXPECT_FALSE(s->fans[0].max);
}

TEST_F(Hwmon, AmdCpuControlAndDieTemperatures)
{
    device("hwmon1", "k10temp", {{"temp1_label", "Tctl"}, {"temp1_input", "65000"},
                                 {"temp3_label", "Tccd1"}, {"temp3_input", "60000"},
                                 {"temp4_label", "Tccd2"}, {"temp4_input", "63250"}});
    SensorReader reader;
    auto s = reader.sample();
    ASSERT_TRUE(s);
    // Each Tccd sensor takes a core key and Tctl becomes TCXC. The CPU value is then the hottest
    // core key, 63.25, even though Tctl reads 65.
    EXPECT_EQ(values(*s), (std::map<std::string, double> {{"TC0C", 60}, {"TC1C", 63.25}, {"TCXC", 65}}));
    EXPECT_EQ(s->cpu, 63.25);

    // Without per-die sensors the control temperature is the CPU's.
    smc_close();
    folder = TestEnv::makeFolder("hwmon");
    setenv("TIDELARK_HWMON_DIR", folder.c_str(), 1);
    // No label file here: the lone k10temp input still counts as the control temperature.
    device("hwmon0", "k10temp", {{"temp1_input", "52000"}});
    // A new reader is needed, because a reader discovers its keys once and the first one would
    // keep looking for the old ones.
    s = SensorReader().sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cpu, 52.0);
    EXPECT_EQ(s->cpuSource, "TCXC · PECI da CPU");
}

TEST_F(Hwmon, ValuesAreReadAtEachCallAndAFailedReadIsAbsent)
{
    device("hwmon0", "coretemp", {{"temp1_label", "Package id 0"}, {"temp1_input", "55000"},
                                  {"temp2_label", "Core 0"}, {"temp2_input", "50000"}});
    SensorReader reader;
    ASSERT_EQ(reader.sample()->cpu, 50.0);
    TestEnv::writeFile(folder + "/hwmon0/temp2_input", "91000\n");
    EXPECT_EQ(reader.sample()->cpu, 91.0);
    TestEnv::writeFile(folder + "/hwmon0/temp2_input", "");  // no data now
    const auto s = reader.sample();
    // The empty file removes only its own key. With no core left, the CPU value falls back to the
    // package sensor, 55.
    EXPECT_EQ(values(*s), (std::map<std::string, double> {{"TC0D", 55}}));
    EXPECT_EQ(s->cpu, 55.0);
}

TEST_F(Hwmon, NothingCanBeWritten)
{
    device("hwmon0", "thinkpad", {{"fan1_input", "2400"}, {"temp1_input", "48000"}});
    // A well-formed fan speed: 0x12c0 is 4800, and fpe2 counts quarters, so 1200 RPM.
    const uint8_t bytes[2] = {0x12, 0xc0};
    EXPECT_FALSE(smc_write_bytes("F0Ac", 2, bytes));
    EXPECT_FALSE(smc_write_bytes("F0Mn", 2, bytes));
    EXPECT_FALSE(smc_key_info("F0Mn", nullptr, nullptr));  // no fan minimum: no fan control
}

TEST_F(Hwmon, NoFolderOrNoSensorsMeansNoSmc)
{
    setenv("TIDELARK_HWMON_DIR", (folder + "/absent").c_str(), 1);
    EXPECT_FALSE(smc_open());
    setenv("TIDELARK_HWMON_DIR", folder.c_str(), 1);
    // A device folder alone is not enough: this one has neither a temperature nor a fan input, so
    // opening still fails.
    device("hwmon0", "acpi_fan", {{"power1_input", "0"}});
    EXPECT_FALSE(smc_open());
}

TEST_F(Hwmon, ComesAfterTheEmulatorAndTheDriver)
{
    // This device stays in place throughout, and each source reports a different temperature, so
    // the number tells which one answered: 60 for the emulator, 45.5 for the driver, 50 for the
    // monitors.
    device("hwmon0", "coretemp", {{"temp2_label", "Core 0"}, {"temp2_input", "50000"}});
    const std::string smc = SmcFixture::write(SmcFixture::twoFans());
    setenv("TIDELARK_SMC_EMULATOR", smc.c_str(), 1);
    EXPECT_EQ(SensorReader().sample()->cpu, 60.0);  // the emulator's TC0P
    smc_close();
    unsetenv("TIDELARK_SMC_EMULATOR");
    const std::string driver = TestEnv::makeFolder("applesmc");
    TestEnv::writeFile(driver + "/temp1_label", "TC0P\n");
    TestEnv::writeFile(driver + "/temp1_input", "45500\n");
    setenv("TIDELARK_APPLESMC_DIR", driver.c_str(), 1);
    EXPECT_EQ(SensorReader().sample()->cpu, 45.5);
    smc_close();
    setenv("TIDELARK_APPLESMC_DIR", (driver + "/absent").c_str(), 1);
    EXPECT_EQ(SensorReader().sample()->cpu, 50.0);
}

}  // namespace
