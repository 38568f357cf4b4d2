// The probe's menu-bar item command over emulated SMC files, run as a user would run it.

#include "SmcFixture.h"
#include "TestEnv.h"
#include "platform/Json.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {

// Starts the real probe executable with its status-item command, gives it an emulated SMC file and
// a language through the child's environment, and compares the JSON it prints with a table of
// expected texts. The exit status is checked before the fields are read, since a failed run need
// not print the JSON that the field checks rely on.
struct Ran {
    int status;
    JsonValue json;
};

// Output that is not JSON becomes a default JsonValue instead of stopping the test, so a usage
// error can be judged by its exit status alone.
Ran probe(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {})
{
    std::vector<std::string> argv = {TIDELARK_PROBE, "status-item"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options o;
    o.env = std::move(env);
    const auto r = Process::run(argv, o);
    return {r.exitStatus, Json::parse(r.out).value_or(JsonValue())};
}

// The field must be present: the pointer from get() is used unchecked.
std::string text(const JsonValue& v, const char* field) { return v.get(field)->stringValue(); }

TEST(ProbeStatusItem, TitleAndLinesForEachSample)
{
    // CPU 64.6 °C, one fan at 5800.25 RPM.
    const std::string warm = SmcFixture::write({"TC0C sp78 2 4099", "FNum ui8_ 1 01", "F0Ac fpe2 2 5aa1",
                                                "F0Mx fpe2 2 5dc0"});
    const std::string fanless = SmcFixture::write({"TC0C sp78 2 4099"});
    // The GPU reads 50 °C here, but it must not stand in for the missing CPU sensor.
    const std::string noCpu = SmcFixture::write({"TG0D sp78 2 3200", "FNum ui8_ 1 01", "F0Ac fpe2 2 1c2c"});
    const std::string broken = TestEnv::writeFile(TestEnv::makeFolder("smc") + "/smc.txt", "!openfail\n");
    const struct {
        const char* what;
        std::string smc;
        std::vector<std::string> args;
        const char* lang;
        std::string title;
        std::string cpuLine;
        // No value means the probe prints the field as JSON null, not that it leaves it out.
        std::optional<std::string> fanLine;
    } cases[] = {
        {"automatic: no mark, no suffix", warm, {}, "pt", "65°C", "CPU: 64,6 °C — Morno", "Ventoinha: 5.800 RPM"},
        {"smart", warm, {"--mode", "smart"}, "pt", "65°C ▲", "CPU: 64,6 °C — Morno", "Ventoinha: 5.800 RPM (inteligente)"},
        {"manual", warm, {"--mode", "manual"}, "pt", "65°C ▲", "CPU: 64,6 °C — Morno", "Ventoinha: 5.800 RPM (manual)"},
        {"in English", warm, {"--mode", "smart"}, "en", "65°C ▲", "CPU: 64.6 °C — Warm", "Fan: 5,800 RPM (smart)"},
        {"no fans: no fan line", fanless, {}, "pt", "65°C", "CPU: 64,6 °C — Morno", std::nullopt},
        {"no CPU sensor", noCpu, {}, "pt", "—°C", "CPU: sensor indisponível", "Ventoinha: 1.803 RPM"},
        {"no CPU sensor in English", noCpu, {"--mode", "manual"}, "en", "—°C ▲", "CPU: sensor unavailable",
         "Fan: 1,803 RPM (manual)"},
        {"no sample at all", broken, {"--mode", "smart"}, "pt", "—°C ▲", "CPU: sensor indisponível", std::nullopt},
    };
    for (const auto& c : cases) {
        // The variables go to the child only, so there is nothing to restore between cases.
        const Ran r = probe(c.args, {{"TIDELARK_SMC_EMULATOR", c.smc}, {"TIDELARK_LANG", c.lang}});
        ASSERT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(text(r.json, "title"), c.title) << c.what;
        EXPECT_EQ(text(r.json, "cpuLine"), c.cpuLine) << c.what;
        const JsonValue* fan = r.json.get("fanLine");
        ASSERT_NE(fan, nullptr) << c.what;
        if (c.fanLine)
            EXPECT_EQ(fan->stringValue(), *c.fanLine) << c.what;
        else
            EXPECT_EQ(fan->type(), JsonValue::Type::Null) << c.what;
        // This machine's memory, in the language asked for.
        EXPECT_TRUE(text(r.json, "memLine").starts_with(std::string(c.lang) == "en" ? "Memory: " : "Memória: "))
            << c.what;
    }
}

TEST(ProbeStatusItem, UsageErrors)
{
    const std::string smc = SmcFixture::write({"TC0C sp78 2 4099"});
    // An option without its value, an unknown mode, a repeated option and a stray argument. The
    // SMC file is valid, so only the arguments can cause status 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             {"--mode"}, {"--mode", "turbo"}, {"--mode", "smart", "--mode", "manual"}, {"extra"}})
        EXPECT_EQ(probe(args, {{"TIDELARK_SMC_EMULATOR", smc}}).status, 2) << args.back();
}

}  // namespace
