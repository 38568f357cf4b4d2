#include "platform/Settings.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(Settings, StoresTypedValuesAndReadsThemBack)
{
    const std::string path = TestEnv::makeFolder("settings") + "/sub/prefs.plist";
    {
        Settings s(path);
        EXPECT_FALSE(s.string("appLanguage"));
        EXPECT_TRUE(s.set("appLanguage", PlistValue::makeString("en")));
        EXPECT_TRUE(s.set("showMenuBarTemp", PlistValue::makeBool(false)));
        EXPECT_TRUE(s.set("tempInterval", PlistValue::makeReal(3.5)));
        EXPECT_TRUE(s.set("memoryGroupMode", PlistValue::makeInteger(1)));
    }
    Settings again(path);
    EXPECT_EQ(again.string("appLanguage"), std::optional<std::string>("en"));
    EXPECT_EQ(again.boolean("showMenuBarTemp"), std::optional<bool>(false));
    EXPECT_EQ(again.real("tempInterval"), std::optional<double>(3.5));
    EXPECT_EQ(again.integer("memoryGroupMode"), std::optional<int64_t>(1));
    EXPECT_FALSE(again.boolean("appLanguage"));  // wrong type gives nothing
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Settings, DamagedFileStartsEmpty)
{
    const std::string path = TestEnv::writeFile(TestEnv::makeFolder("settings") + "/p.plist", "garbage");
    Settings s(path);
    EXPECT_FALSE(s.string("x"));
    EXPECT_TRUE(s.set("x", PlistValue::makeString("y")));
    EXPECT_EQ(Settings(path).string("x"), std::optional<std::string>("y"));
}

TEST(Settings, StandardStoreLivesInTheConfigFolder)
{
    EXPECT_EQ(Settings::standard().path(), TestEnv::home() + "/.config/tidelark/com.velmorcade.tidelark.plist");
}

TEST(Settings, SuiteIsReadFromLibraryPreferences)
{
    PlistValue v = PlistValue::makeDictionary({{"k", PlistValue::makeString("v")}});
    ASSERT_TRUE(Plist::writeFileAtomically(
        TestEnv::makeDirs(TestEnv::home() + "/Library/Preferences") + "/com.apple.SystemProfiler.plist", v));
    auto suite = Settings::suite("com.apple.SystemProfiler");
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->string("k"), std::optional<std::string>("v"));
    EXPECT_FALSE(Settings::suite("missing.suite"));
}

}  // namespace
