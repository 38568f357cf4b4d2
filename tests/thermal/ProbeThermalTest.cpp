// The probe's temperature and fan commands, run as a user would run them.

#include "SmcFixture.h"
#include "TestEnv.h"
#include "platform/Json.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {

// Runs the probe executable once per check, with the command and its arguments as a user would
// type them, and reads the JSON from its output. Sensor data comes from an emulated SMC file or a
// monitor folder named in the child's environment, so this process keeps its own settings. Having
// nothing to read is a normal answer with status 0 and null fields, while wrong arguments give
// status 2.
struct Ran {
    int status;
    JsonValue json;
};

// The first argument is the probe's command. Unparsable output yields a default JsonValue, which
// leaves the status usable.
Ran probe(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {})
{
    std::vector<std::string> argv = {TIDELARK_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options o;
    o.env = std::move(env);
    const auto r = Process::run(argv, o);
    return {r.exitStatus, Json::parse(r.out).value_or(JsonValue())};
}

// The field must be present: the pointer from get() is used unchecked.
double num(const JsonValue& v, const char* field) { return v.get(field)->numberValue(); }

TEST(ProbeThermal, TemperaturesFromAnEmulatedSmc)
{
    // In 1/256 degree, 0x3d00 is 61 and 0x4880 is 72.5, so the second core sets the CPU value. In
    // quarters, 0x1c2c is 1803 RPM and 0x5c9c is 5927.
    const std::string smc = SmcFixture::write({"TC0C sp78 2 3d00", "TC1C sp78 2 4880", "TG0D sp78 2 3200",
                                               "FNum ui8_ 1 01", "F0Ac fpe2 2 1c2c", "F0Mx fpe2 2 5c9c"});
    const Ran r = probe({"temperatures"}, {{"TIDELARK_SMC_EMULATOR", smc}});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.json.get("sample")->boolValue());
    EXPECT_EQ(num(r.json, "cpu"), 72.5);
    EXPECT_EQ(r.json.get("cpuSource")->stringValue(), "Núcleo mais quente (2 núcleos)");
    const auto& sensors = r.json.get("sensors")->arrayValue();
    ASSERT_EQ(sensors.size(), 3u);
    EXPECT_EQ(sensors[2].get("key")->stringValue(), "TG0D");
    EXPECT_EQ(sensors[2].get("type")->stringValue(), "sp78");
    EXPECT_EQ(sensors[2].get("label")->stringValue(), "GPU — die");
    EXPECT_EQ(sensors[2].get("group")->stringValue(), "GPU");
    const Ran en = probe({"temperatures"}, {{"TIDELARK_SMC_EMULATOR", smc}, {"TIDELARK_LANG", "en"}});
    const auto& first = en.json.get("sensors")->arrayValue()[0];
    EXPECT_EQ(first.get("labelText")->stringValue(), "CPU — core 0");
    EXPECT_EQ(en.json.get("sensors")->arrayValue()[2].get("labelText")->stringValue(), "GPU — die");
    const auto& fans = r.json.get("fans")->arrayValue();
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(num(fans[0], "rpm"), 1803);
    // The SMC file has no F0Mn key, so the minimum is null rather than 0.
    EXPECT_EQ(fans[0].get("min")->type(), JsonValue::Type::Null);
    EXPECT_EQ(num(fans[0], "max"), 5927);
}

TEST(ProbeThermal, TemperaturesFromHardwareMonitorsAndNone)
{
    const std::string folder = TestEnv::makeFolder("hwmon");
    TestEnv::writeFile(folder + "/hwmon0/name", "k10temp\n");
    TestEnv::writeFile(folder + "/hwmon0/temp1_label", "Tctl\n");
    TestEnv::writeFile(folder + "/hwmon0/temp1_input", "48250\n");
    Ran r = probe({"temperatures"}, {{"TIDELARK_HWMON_DIR", folder}});
    EXPECT_EQ(num(r.json, "cpu"), 48.25);
    // Tctl is the only sensor, so the control temperature serves as the CPU's and is named as the
    // source.
    EXPECT_EQ(r.json.get("cpuSource")->stringValue(), "TCXC · PECI da CPU");

    r = probe({"temperatures"});  // nothing to read at all
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.json.get("sample")->boolValue());
    EXPECT_EQ(r.json.get("cpu")->type(), JsonValue::Type::Null);
    EXPECT_EQ(r.json.get("cpuSource")->stringValue(), "—");
}

TEST(ProbeThermal, DecodeStatusAndThresholds)
{
    Ran r = probe({"temp-decode", "sp78", "2A80"});
    EXPECT_EQ(num(r.json, "value"), 42.5);
    // A 0x prefix, a space between bytes and lower-case digits are all accepted.
    EXPECT_EQ(num(probe({"temp-decode", "sp78", "0x2a 80"}).json, "value"), 42.5);
    EXPECT_TRUE(r.json.get("temperatureType")->boolValue());
    // Eight bytes under a four-byte float type: there is no value, even though the first four
    // bytes alone would decode to 42.
    r = probe({"temp-decode", "flt_", "0000284200000000"});
    EXPECT_EQ(r.json.get("value")->type(), JsonValue::Type::Null);
    EXPECT_FALSE(r.json.get("temperatureType")->boolValue());

    // The second entry has four fields where the first has five, so it is dropped and the rest of
    // the reply is kept.
    r = probe({"fan-status", "OK suportado=1 manual=1 ventoinhas=0:1803:1800:1800:5927;1:1:2:3"});
    ASSERT_EQ(r.json.get("fans")->arrayValue().size(), 1u);
    EXPECT_EQ(num(r.json.get("fans")->arrayValue()[0], "max"), 5927);

    struct Case {
        std::optional<std::string> value;
        double hot;
    };
    // Text, an empty string, infinity and an absent variable all give the default of 90. The watch
    // threshold follows at 5 below, so 85 gives 80.
    for (const Case& c : {Case {"85", 85}, Case {"abc", 90}, Case {"", 90}, Case {"inf", 90}, Case {std::nullopt, 90}}) {
        std::vector<std::pair<std::string, std::string>> env;
        if (c.value)
            env.push_back({"TIDELARK_FAN_HOT", *c.value});
        r = probe({"hot-threshold"}, env);
        EXPECT_EQ(num(r.json, "hotThreshold"), c.hot) << c.value.value_or("<unset>");
        EXPECT_EQ(num(r.json, "watchThreshold"), c.hot - 5);
    }
}

TEST(ProbeThermal, RequestWithoutServiceAndUsageErrors)
{
    // With no service to answer, the command still succeeds and reports the lack as a null reply.
    const Ran r = probe({"fan-request", "STATUS"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.json.get("reply")->type(), JsonValue::Type::Null);
    // Covers missing and surplus arguments, a type of three characters, an odd number of hex
    // digits and digits that are not hex.
    for (const std::vector<std::string>& args :
         {std::vector<std::string> {"temp-decode", "sp78"}, {"temp-decode", "sp7", "00"}, {"temp-decode", "sp78", "0"},
          {"temp-decode", "sp78", "zz"}, {"fan-status"}, {"fan-request"}, {"temperatures", "x"}, {"hot-threshold", "x"}})
        EXPECT_EQ(probe(args).status, 2) << args.back();
}

}  // namespace
