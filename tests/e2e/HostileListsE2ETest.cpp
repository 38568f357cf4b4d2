// Property lists built to crash or exhaust their reader, planted wherever the program reads lists: an
// application's Info.plist in /Applications and ~/Applications, a launchd list in ~/Library, and the
// settings file. The probe reads each as the window would and must answer as for any unreadable list.

#include "HostileLists.h"
#include "TestEnv.h"
#include "platform/Json.h"
#include "platform/Plist.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    Process::Result result;
    std::optional<JsonValue> json;
};

// The probe in a home and system root of its own. Outside AddressSanitizer (which reserves far more
// address space than it uses) its memory is bounded, so a list that would grow to gigabytes fails the
// test instead of taking the machine with it.
ProbeRun probe(const std::vector<std::string>& args, const std::string& home, const std::string& root)
{
    std::vector<std::string> argv;
#if !defined(__SANITIZE_ADDRESS__)
    argv = {"/usr/bin/prlimit", "--as=4294967296", "--"};
#endif
    argv.push_back(TestEnv::binaryFolder() + "/tidelark-probe");
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options o;
    o.env = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_DATA_HOME", home + "/.local/share"},
             {"XDG_CACHE_HOME", home + "/.cache"}, {"TIDELARK_SYSROOT", root}};
    o.timeout = std::chrono::seconds(60);
    ProbeRun run;
    run.result = Process::run(argv, o);
    run.json = Json::parse(run.result.out);
    return run;
}

std::string writeInfo(const std::string& bundle, const std::string& bytes)
{
    return TestEnv::writeFile(bundle + "/Contents/Info.plist", bytes);
}

std::string goodInfo(const std::string& id, const std::string& name)
{
    return Plist::toXml(PlistValue::makeDictionary({{"CFBundleIdentifier", PlistValue::makeString(id)},
                                                    {"CFBundleName", PlistValue::makeString(name)}}));
}

class PlantedLists : public ::testing::TestWithParam<int> {
protected:
    struct Attack {
        const char* name;
        std::string bytes;
    };
    static Attack attack(int which)
    {
        switch (which) {
        case 0: return {"200,000 nested XML arrays", HostileLists::nestedXml(200000)};
        case 1: return {"200,000 nested XML dictionaries", HostileLists::nestedXml(200000, "<dict><key>k</key>", "</dict>")};
        case 2: return {"200,000 nested binary arrays", HostileLists::binaryChain(200000)};
        case 3: return {"25 layers of shared references", HostileLists::sharedReferenceBomb(25)};
        case 5: return {"200,000 XML arrays inside a single-quoted attribute", HostileLists::nestInSingleQuotedAttribute(200000)};
        default: return {"an array holding itself", HostileLists::binaryList({HostileLists::arrayObject({0})})};
        }
    }
};

}  // namespace

TEST_P(PlantedLists, CatalogueSkipsTheBundleAndListsTheRest)
{
    const Attack a = attack(GetParam());
    const std::string home = TestEnv::makeFolder("home");
    const std::string root = TestEnv::makeFolder("root");
    writeInfo(root + "/Applications/Hostile.app", a.bytes);
    writeInfo(home + "/Applications/Hostile Too.app", a.bytes);
    writeInfo(root + "/Applications/Good.app", goodInfo("com.example.good", "Good"));
    const ProbeRun run = probe({"catalog"}, home, root);
    ASSERT_EQ(run.result.exitStatus, 0) << a.name << ": signal " << run.result.signal << " " << run.result.err;
    ASSERT_TRUE(run.json) << a.name;
    bool good = false;
    for (const JsonValue& app : run.json->arrayValue())
        good = good || (app.get("bundleID") && app.get("bundleID")->isString()
                        && app.get("bundleID")->stringValue() == "com.example.good");
    EXPECT_TRUE(good) << a.name << run.result.out;
}

TEST_P(PlantedLists, LaunchdListsAreUnreadable)
{
    const Attack a = attack(GetParam());
    const std::string home = TestEnv::makeFolder("home");
    const std::string root = TestEnv::makeFolder("root");
    TestEnv::writeFile(home + "/Library/LaunchAgents/com.hostile.agent.plist", a.bytes);
    TestEnv::writeFile(root + "/Library/LaunchDaemons/com.hostile.daemon.plist", a.bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string> {"orphans"}, {"leftovers", "--name", "Hostile", "--id", "com.hostile.agent"}}) {
        const ProbeRun run = probe(args, home, root);
        EXPECT_EQ(run.result.exitStatus, 0) << a.name << " " << args[0] << ": signal " << run.result.signal;
        EXPECT_TRUE(run.json) << a.name << " " << args[0];
    }
}

TEST_P(PlantedLists, SettingsFileIsUnreadable)
{
    const Attack a = attack(GetParam());
    const std::string home = TestEnv::makeFolder("home");
    const std::string root = TestEnv::makeFolder("root");
    TestEnv::writeFile(home + "/.config/tidelark/com.velmorcade.tidelark.plist", a.bytes);
    const ProbeRun run = probe({"language"}, home, root);
    EXPECT_EQ(run.result.exitStatus, 0) << a.name << ": signal " << run.result.signal;
    EXPECT_TRUE(run.json) << a.name;
}

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedLists, ::testing::Range(0, 6));
