/*
 * Checks the settings store against real files, mostly by changing keys through one Settings
 * object and reading them through another on the same path, so that what counts is what reached
 * the disk. Files the reader refuses must neither crash it nor be lost. The last two tests pin
 * down where the standard store and the named suites are found below the home folder.
 */
#include "platform/Settings.h"
#include "HostileLists.h"
#include "TestEnv.h"
#include "platform/FileIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(Settings, StoresTypedValuesAndReadsThemBack)
{
    // Nothing here creates "sub", so the first set has to make the folder as well as the file.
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
    // A stored false must stay distinct from a missing key, which would give an empty optional.
    EXPECT_EQ(again.boolean("showMenuBarTemp"), std::optional<bool>(false));
    EXPECT_EQ(again.real("tempInterval"), std::optional<double>(3.5));
    EXPECT_EQ(again.integer("memoryGroupMode"), std::optional<int64_t>(1));
    EXPECT_FALSE(again.boolean("appLanguage"));  // wrong type gives nothing
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; what is left must give access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An unreadable file (garbage, or a list built to crash or exhaust the reader) counts as empty; the first
// change keeps it beside the new file instead of writing over the keys it may hold.
TEST(Settings, UnreadableFileStartsEmptyAndIsKept)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "garbage"},
        {"a list that is no dictionary", Plist::toXml(PlistValue::makeArray({PlistValue::makeString("x")}))},
        {"200,000 nested XML arrays", HostileLists::nestedXml(200000)},
        {"200,000 XML arrays inside a single-quoted attribute", HostileLists::nestInSingleQuotedAttribute(200000)},
        {"200,000 nested binary arrays", HostileLists::binaryChain(200000)},
        {"25 layers of shared references", HostileLists::sharedReferenceBomb(25)},
    };
    for (const auto& c : cases) {
        const std::string path = TestEnv::writeFile(TestEnv::makeFolder("settings") + "/p.plist", c.bytes);
        Settings s(path);
        EXPECT_FALSE(s.string("x")) << c.name;
        EXPECT_TRUE(s.set("x", PlistValue::makeString("y"))) << c.name;
        // The second change must not set the file aside again, or the copy would hold the new list
        // with "x" instead of the original bytes.
        EXPECT_TRUE(s.set("z", PlistValue::makeString("w"))) << c.name;
        // Read by a new object while the first still lives, so set must already have written the
        // file.
        EXPECT_EQ(Settings(path).string("x"), std::optional<std::string>("y")) << c.name;
        EXPECT_EQ(FileIO::readFile(path + ".corrupt"), std::optional<std::string>(c.bytes)) << c.name;
    }
}

TEST(Settings, AReadableOrMissingFileIsNotKeptAside)
{
    const std::string folder = TestEnv::makeFolder("settings");
    Settings fresh(folder + "/p.plist");
    EXPECT_TRUE(fresh.set("x", PlistValue::makeString("y")));
    Settings again(folder + "/p.plist");
    // The first store began without a file, this one with a readable list; neither change may
    // leave a copy.
    EXPECT_TRUE(again.set("x", PlistValue::makeString("z")));
    struct stat st {};
    // lstat does not follow links, so even a dangling one under this name would count as a copy.
    EXPECT_NE(lstat((folder + "/p.plist.corrupt").c_str(), &st), 0);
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
    // The result can be empty: a suite without a file gives none at all, rather than an empty
    // store.
    auto suite = Settings::suite("com.apple.SystemProfiler");
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->string("k"), std::optional<std::string>("v"));
    EXPECT_FALSE(Settings::suite("missing.suite"));
}

}  // namespace
